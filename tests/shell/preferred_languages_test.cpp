/*
 * Runs a table of locale settings through `preferred_languages` and compares the resulting
 * language tags, order included. The variables come from a map behind a lookup function, so the
 * process's real environment plays no part.
 */
#include "shell/preferred_languages.h"

#include <map>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(PreferredLanguages, FromTheLocaleVariablesInGettextsOrder) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    std::vector<std::string> want;
  };
  // LANGUAGE is a colon-separated list: `de_AT:de::en` gives de-AT, de, en, skipping the empty
  // entry and ignoring LC_ALL. A LANGUAGE of only C falls through to LANG, but LC_ALL set to POSIX
  // ends the search with no language.
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"LANG alone", {{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
      {"codeset and modifier dropped", {{"LANG", "de_AT.UTF-8@euro"}}, {"de-AT"}},
      {"LC_MESSAGES before LANG",
       {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "de_CH.UTF-8"}},
       {"de-CH"}},
      {"LC_ALL before both",
       {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "de_DE"}},
       {"de-DE"}},
      {"LANGUAGE first, as a list",
       {{"LANGUAGE", "de_AT:de::en"}, {"LC_ALL", "fr_FR.UTF-8"}},
       {"de-AT", "de", "en"}},
      {"an empty LANGUAGE counts as unset", {{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
      {"an empty LC_ALL counts as unset", {{"LC_ALL", ""}, {"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
      {"C names no language", {{"LANG", "C.UTF-8"}}, {}},
      {"POSIX names no language", {{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, {}},
      {"LANGUAGE of nothing but C falls back", {{"LANGUAGE", "C"}, {"LANG", "de_DE"}}, {"de-DE"}},
      {"repeats once", {{"LANGUAGE", "de_DE:de_DE.UTF-8:de"}}, {"de-DE", "de"}},
      {"odd text is left out", {{"LANGUAGE", "de DE:<x>:en"}}, {"en"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = preferred_languages([&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      // Unset gives nullopt, while a variable set to nothing gives an empty string; the table
      // expects both to be passed over.
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace corvane
