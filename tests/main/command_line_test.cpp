/*
 * Runs argument lists through parse_command_line() and checks which language, theme and purge
 * settings come out. Unusable arguments are ignored rather than reported.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(CommandLine, Overrides) {
  using O = std::optional<std::string>;
  struct Case {
    std::vector<std::string> args;
    bool purge;
    O lang, theme;
  };
  // Option names are case-sensitive, values are not: "EN" becomes "en". The value has to be the
  // next argument, so "--lang=en" is ignored. The first --lang decides even when its value is
  // unusable, so "fr" followed by "en" gives none. A --theme standing where the language belongs
  // still works as an option.
  const Case cases[] = {
      {{"corvane"}, false, {}, {}},
      {{"corvane", "--lang", "EN"}, false, "en", {}},
      {{"corvane", "--LANG", "en"}, false, {}, {}},
      {{"corvane", "--lang"}, false, {}, {}},
      {{"corvane", "--lang", "fr", "--lang", "en"}, false, {}, {}},
      {{"corvane", "--lang", "--theme", "light"}, false, {}, "light"},
      {{"corvane", "--theme", "Light"}, false, {}, "light"},
      {{"corvane", "--theme", "blue"}, false, {}, {}},
      {{"corvane", "--lang=en"}, false, {}, {}},
      {{"corvane", "--theme", "dark", "--purge", "--lang", "de"}, true, "de", "dark"},
      {{"--purge"}, true, {}, {}},
      {{"corvane", "--Purge"}, false, {}, {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    CommandLine cl = parse_command_line(c.args);
    EXPECT_EQ(cl.purge, c.purge);
    EXPECT_EQ(cl.lang, c.lang);
    EXPECT_EQ(cl.theme, c.theme);
  }
}

}  // namespace
}  // namespace corvane
