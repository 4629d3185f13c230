// The process-wide UI language and the pick between a German and an English text.
//
//   set_ui_english(true);                       // "--lang en", set_language
//   Error(tr("Netzwerk nicht gefunden", "Network not found"));
//
// The flag is read at every call, lock-free from any thread; a text composed while it changes is
// in either language.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

void set_ui_english(bool english);
bool ui_english();

// A copy of the text that matches the flag at this moment.
std::string tr(std::string_view german, std::string_view english);

}  // namespace corvane
