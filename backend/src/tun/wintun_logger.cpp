/*
 * Turns the adapter library's UTF-16 messages into lines of the "wintun" log target and hands that
 * callback to the library at most once per process.
 */
#include "tun/wintun_logger.h"

#include <atomic>

#include "base/log.h"
#include "tun/utf16.h"

namespace corvane {

namespace {
std::atomic<bool> g_logger_registered{false};
}

void wintun_log_callback(int level, std::uint64_t, const char16_t* message) {
  const std::string text = message ? utf16::to_utf8(message) : std::string("Null pointer received");
  auto logger = log::get("wintun");
  switch (level) {
    case 0:
      logger->info("WinTun: {}", text);
      break;
    case 1:
      logger->warn("WinTun: {}", text);
      break;
    case 2:
      logger->error("WinTun: {}", text);
      break;
    default:
      // An unknown level, say 7, is still logged, at debug, and the number is kept in the text.
      logger->debug("WinTun: {} (with invalid log level {})", text, level);
      break;
  }
}

void register_wintun_logger_once(const WintunLibrary& library) {
  bool expected = false;
  if (g_logger_registered.compare_exchange_strong(expected, true)) {
    library.WintunSetLogger(&wintun_log_callback);
  }
}

}  // namespace corvane
