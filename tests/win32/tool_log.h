// Reading what the recording netsh and powershell of the test prefix received (tool_recorder.cpp).
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/process.h"

namespace corvane::testing {

struct ToolRun {
  std::string tool;
  std::vector<std::string> args;
};

// Points this process's tools at a log file of their own for its lifetime; children inherit it.
class ToolLog {
 public:
  explicit ToolLog(std::filesystem::path file) : file_(std::move(file)) {
    SetEnvironmentVariableW(L"CORVANE_TOOL_LOG", file_.c_str());
  }
  ~ToolLog() {
    release();
    if (hold_) CloseHandle(hold_);
    SetEnvironmentVariableW(L"CORVANE_TOOL_HOLD", nullptr);
    SetEnvironmentVariableW(L"CORVANE_TOOL_HOLD_ON", nullptr);
    SetEnvironmentVariableW(L"CORVANE_TOOL_LOG", nullptr);
    SetEnvironmentVariableW(L"CORVANE_TOOL_FAIL", nullptr);
    SetEnvironmentVariableW(L"CORVANE_TOOL_STDOUT", nullptr);
  }
  ToolLog(const ToolLog&) = delete;
  ToolLog& operator=(const ToolLog&) = delete;

  // True when netsh here is the recorder (the harness installed it).
  static bool recorder_installed() {
    auto r = os::run_captured("netsh", std::vector<std::string>{"--corvane-recorder-probe"});
    return r && r->out == "corvane-tool-recorder";
  }

  // Makes `tool` fail with exit code 1, printing `stdout_text`.
  void fail(const wchar_t* tool, const wchar_t* stdout_text) {
    SetEnvironmentVariableW(L"CORVANE_TOOL_FAIL", tool);
    SetEnvironmentVariableW(L"CORVANE_TOOL_STDOUT", stdout_text);
  }

  // Runs whose last argument holds `text` wait until release() (or the end of this log).
  void hold(const wchar_t* text) {
    const std::wstring name = L"corvane-tool-hold-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(reinterpret_cast<std::uintptr_t>(this));
    hold_ = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    SetEnvironmentVariableW(L"CORVANE_TOOL_HOLD", name.c_str());
    SetEnvironmentVariableW(L"CORVANE_TOOL_HOLD_ON", text);
  }
  void release() {
    if (hold_) SetEvent(hold_);
  }

  std::vector<ToolRun> runs() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string s = buffer.str();
    std::vector<ToolRun> out;
    std::size_t pos = 0;
    auto line = [&] {
      std::size_t end = s.find('\n', pos);
      std::string l = s.substr(pos, end - pos);
      pos = end + 1;
      return l;
    };
    while (pos < s.size()) {
      ToolRun run;
      run.tool = line();
      int count = std::stoi(line());
      for (int i = 0; i < count; ++i) {
        std::size_t colon = s.find(':', pos);
        std::size_t len = std::stoul(s.substr(pos, colon - pos));
        run.args.push_back(s.substr(colon + 1, len));
        pos = colon + 1 + len + 1;
      }
      out.push_back(std::move(run));
    }
    return out;
  }

  // Waits until `n` runs are logged or `limit` passes; answers what is there.
  std::vector<ToolRun> wait_for(std::size_t n, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto r = runs();
      if (r.size() >= n || std::chrono::steady_clock::now() > end) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::filesystem::path file_;
  HANDLE hold_ = nullptr;
};

}  // namespace corvane::testing
