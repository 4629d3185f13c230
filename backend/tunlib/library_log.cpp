/*
 * Passes the library's messages, converted to UTF-16 and stamped with the time, to the callback
 * registered last; with none registered they are dropped.
 */
#include "library_log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include "tun/utf16.h"

namespace corvane::tunlib {

namespace {

std::atomic<WintunLoggerCallback> g_logger{nullptr};

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kEpochOffset = 116444736000000000ULL;

std::uint64_t timestamp_now() {
  auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  auto ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
          since_1970);
  return kEpochOffset + static_cast<std::uint64_t>(ticks.count());
}

}  // namespace

void set_logger(WintunLoggerCallback callback) {
  g_logger.store(callback);
}

void log(Level level, std::string_view message) {
  // Loaded once, so the pointer tested is the one called even if set_logger swaps it meanwhile.
  WintunLoggerCallback callback = g_logger.load();
  if (!callback) return;
  // Adapter::create logs a failed open and then returns, relying on errno being unchanged.
  const int saved = errno;
  std::u16string text = utf16::from_utf8(message);
  callback(static_cast<int>(level), timestamp_now(), text.c_str());
  errno = saved;
}

}  // namespace corvane::tunlib
