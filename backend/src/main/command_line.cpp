/*
 * Scans the argument list once per option, so order does not matter and unknown arguments are
 * ignored.
 */
#include "main/command_line.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace corvane {

namespace {

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::optional<std::string> override_value(const std::vector<std::string>& args,
                                          std::string_view flag,
                                          std::initializer_list<std::string_view> accepted) {
  auto it = std::find(args.begin(), args.end(), flag);
  // A flag at the very end has no value to read.
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  // The next argument is taken as the value whatever it is: "--lang EN" gives "en", while "--lang
  // --theme dark" leaves the language unset and still sets the theme.
  std::string value = ascii_lower(*(it + 1));
  for (auto a : accepted)
    if (value == a) return value;
  return std::nullopt;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  cl.purge = std::find(args.begin(), args.end(), "--purge") != args.end();
  cl.lang = override_value(args, "--lang", {"de", "en"});
  cl.theme = override_value(args, "--theme", {"dark", "light"});
  return cl;
}

}  // namespace corvane
