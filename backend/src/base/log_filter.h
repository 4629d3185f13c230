// The directive filter of the log, read from SPDLOG_LEVEL.
//
// A value is a comma-separated list of directives: "level" (every target), "target" (every level
// of targets that begin with it) or "target=level"; levels are trace, debug, info, warn, error,
// off, in any letter case. The directive with the longest matching target wins, a bare level
// covers the rest, and a target no directive covers writes nothing. One invalid directive makes
// the whole value invalid; an unset or invalid value gives the default ("Corvane" at info, the
// p2p layer's "p2p" at warn); a set but empty value writes nothing at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace corvane::log {

class LogFilter {
 public:
  struct Directive {
    std::string target;  // empty: every target
    spdlog::level::level_enum level;
  };

  static LogFilter defaults();
  // Nullopt when the text is not a valid directive list.
  static std::optional<LogFilter> parse(std::string_view text);
  // The filter for the variable's value; nullptr means unset.
  static LogFilter from_env(const char* value);

  // The lowest level written for `target`; off when nothing is.
  spdlog::level::level_enum level_for(std::string_view target) const;

  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

}  // namespace corvane::log
