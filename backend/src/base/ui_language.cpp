#include "base/ui_language.h"

#include <atomic>

namespace corvane {
namespace {

// 0 German, anything else English. Relaxed: no other data is published through the flag.
std::atomic<unsigned char> g_english{0};

}  // namespace

void set_ui_english(bool english) {
  g_english.store(english ? 1 : 0, std::memory_order_relaxed);
}

bool ui_english() {
  return g_english.load(std::memory_order_relaxed) != 0;
}

std::string tr(std::string_view german, std::string_view english) {
  return std::string(ui_english() ? english : german);
}

}  // namespace corvane
