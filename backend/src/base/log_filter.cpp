/*
 * Turns a directive list into target prefixes with levels and answers which level applies to a
 * target. parse() splits the text at commas and keeps the directives in their written order, which
 * level_for() relies on to settle ties. from_env() falls back to the defaults when the variable is
 * unset or does not parse.
 */
#include "base/log_filter.h"

#include "base/utf8.h"

namespace corvane::log {
namespace {

std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  std::string lower;
  for (char c : s) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

// Target names as the program's targets are spelled: word characters and "::" separators.
bool valid_target(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

LogFilter LogFilter::defaults() {
  LogFilter f;
  f.directives_ = {{"Corvane", spdlog::level::info}, {"p2p", spdlog::level::warn}};
  return f;
}

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  if (!utf8::valid(text)) return std::nullopt;
  LogFilter f;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    // Without a comma, substr(0, npos) takes the whole rest, and the next line then empties `text`
    // to end the loop.
    const std::string_view piece = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Doubled or trailing commas are tolerated: "info,,p2p=warn," gives two directives.
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      // The level names are tried first, so a bare "debug" sets the level for every target and
      // cannot name a target. A bare "p2p" is no level and becomes a target at trace, the lowest
      // level.
      if (auto level = parse_level(piece)) {
        f.directives_.push_back({"", *level});
      } else if (valid_target(piece)) {
        f.directives_.push_back({std::string(piece), spdlog::level::trace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    const std::string_view target = trim(piece.substr(0, eq));
    auto level = parse_level(trim(piece.substr(eq + 1)));
    // The empty target is reserved for bare levels, so "=info" is refused, as are "p2p=" and
    // "p2p=loud".
    if (!level || !valid_target(target)) return std::nullopt;
    f.directives_.push_back({std::string(target), *level});
  }
  return f;
}

LogFilter LogFilter::from_env(const char* value) {
  if (!value) return defaults();
  if (auto f = parse(value)) return *f;
  return defaults();
}

// With "warn,Corvane=info,Corvane::node=debug", the target "Corvane::node" matches all three and
// gets debug, "Corvane" gets info and "p2p" gets warn. With "p2p=info,p2p=debug" the lengths tie
// and debug wins, which is why the comparison is >= and not >. Without a match the level stays
// off.
spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  // The longest matching target wins; among equals the later directive.
  std::size_t best_len = 0;
  bool found = false;
  spdlog::level::level_enum level = spdlog::level::off;
  for (const Directive& d : directives_) {
    // A plain text prefix, not bound to "::": "p2p" covers "p2p::quic" and would also cover
    // "p2px".
    if (!target.starts_with(d.target)) continue;
    if (!found || d.target.size() >= best_len) {
      found = true;
      best_len = d.target.size();
      level = d.level;
    }
  }
  return level;
}

}  // namespace corvane::log
