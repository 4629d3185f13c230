/*
 * Turns the locale variables into language tags without duplicates, most preferred first. Each
 * candidate passes through language_tag, which cuts, converts and checks it; the environment is
 * reached only through `env`.
 */
#include "shell/preferred_languages.h"

#include <algorithm>

namespace corvane {

namespace {

std::optional<std::string> language_tag(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  // Checked after the cut, so "C.UTF-8" names no language either.
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  const bool plain = std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!plain || tag.front() == '-') return std::nullopt;
  return tag;
}

}  // namespace

std::vector<std::string> preferred_languages(const EnvLookup& env) {
  std::vector<std::string> tags;
  auto add = [&](std::string_view locale) {
    if (auto tag = language_tag(locale);
        tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) {
      tags.push_back(std::move(*tag));
    }
  };
  if (auto list = env("LANGUAGE"); list && !list->empty()) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      add(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    // A LANGUAGE that yields no tag, such as "C", falls through to the locale variables.
    if (!tags.empty()) return tags;
  }
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env(name); value && !value->empty()) {
      add(*value);
      // The first non-empty variable decides even when it yields no tag: LC_ALL=C hides
      // LANG=de_DE, and the result is empty.
      break;
    }
  }
  return tags;
}

}  // namespace corvane
