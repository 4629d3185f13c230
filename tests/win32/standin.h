// The stand-in adapter library's test controls, reached in the module that the code under test
// loaded. Absent when the build holds the real wintun.dll: tests that need them skip then.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "wintun_standin.h"

namespace corvane::testing {

class Standin {
 public:
  // The controls of the module loaded from `path`, while it is loaded.
  static std::optional<Standin> attach(const std::filesystem::path& path) {
    HMODULE m = GetModuleHandleW(path.c_str());
    if (!m) return std::nullopt;
    Standin s;
    s.inject_ = reinterpret_cast<decltype(inject_)>(proc(m, "StandinInjectOutgoing"));
    s.take_ = reinterpret_cast<decltype(take_)>(proc(m, "StandinTakeIncoming"));
    s.stats_ = reinterpret_cast<decltype(stats_)>(proc(m, "StandinGetStats"));
    s.reset_ = reinterpret_cast<decltype(reset_)>(proc(m, "StandinResetStats"));
    s.fail_ = reinterpret_cast<decltype(fail_)>(proc(m, "StandinFailNext"));
    s.log_ = reinterpret_cast<decltype(log_)>(proc(m, "StandinLog"));
    if (!s.inject_ || !s.take_ || !s.stats_ || !s.reset_ || !s.fail_ || !s.log_) {
      return std::nullopt;
    }
    return s;
  }

  // With `signal` false the read-wait event stays as it is (a batch: signal the last one only).
  bool inject(const std::vector<std::uint8_t>& p, bool signal = true) const {
    return inject_(p.data(), DWORD(p.size()), signal);
  }
  // The next packet written into the adapter, if any.
  std::optional<std::vector<std::uint8_t>> take() const {
    std::vector<std::uint8_t> p(0x10000);
    DWORD n = take_(p.data(), DWORD(p.size()));
    if (n == 0) return std::nullopt;
    p.resize(n);
    return p;
  }
  StandinStats stats() const {
    StandinStats s{};
    stats_(&s);
    return s;
  }
  void reset() const { reset_(); }
  void fail_next(DWORD which, DWORD code = 0) const { fail_(which, code); }
  // Reports a message through the registered log callback; false when none is registered.
  bool log(int level, const wchar_t* message) const { return log_(level, message); }

 private:
  static void* proc(HMODULE m, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(m, name));
  }
  BOOL(WINAPI* inject_)(const BYTE*, DWORD, BOOL) = nullptr;
  DWORD(WINAPI* take_)(BYTE*, DWORD) = nullptr;
  void(WINAPI* stats_)(StandinStats*) = nullptr;
  void(WINAPI* reset_)() = nullptr;
  void(WINAPI* fail_)(DWORD, DWORD) = nullptr;
  BOOL(WINAPI* log_)(int, LPCWSTR) = nullptr;
};

}  // namespace corvane::testing
