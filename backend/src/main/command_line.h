// The program's own arguments: "--purge", "--lang", "--theme".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct CommandLine {
  bool purge = false;
  std::optional<std::string> lang;   // "de" or "en"
  std::optional<std::string> theme;  // "dark" or "light"
};

// `args` includes the program's own path. Only the first "--lang" and the
// first "--theme" count, even when their value is not accepted.
CommandLine parse_command_line(const std::vector<std::string>& args);

}  // namespace corvane
