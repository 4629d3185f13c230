/*
 * Keeps one logger per target in a process-wide registry, all writing through one shared sink.
 * install() stores a filter, builds a new sink and applies both to the loggers that already exist,
 * while get() creates missing ones with the current settings. One mutex covers the registry in
 * both paths, so a target never gets two loggers. Pointers handed out earlier stay valid across
 * install(), since the loggers are changed in place.
 */
#include "base/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace corvane::log {
namespace {

// Upper-case level names padded to five, as "INFO " and "WARN ".
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = " INFO";
        break;
      case spdlog::level::warn:
        name = " WARN";
        break;
      default:
        // Errors land here, and so does spdlog's critical level, which has no name of its own.
        name = "ERROR";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::shared_ptr<spdlog::sinks::sink> make_sink(bool colour, Output output) {
  const auto mode = colour ? spdlog::color_mode::always : spdlog::color_mode::never;
  std::shared_ptr<spdlog::sinks::sink> sink;
  if (output == Output::standard_error) {
    sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(mode);
  } else {
    sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(mode);
  }
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag has to be known before set_pattern(), which compiles the pattern with the flags
  // registered so far. The literal Z in the pattern holds only because the formatter is set to
  // UTC, and %^ to %$ limits the colour to the level name.
  formatter->add_flag<LevelFlag>('*');
  formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  sink->set_formatter(std::move(formatter));
  // The sink lets everything through, so a logger's own level alone decides what is written.
  sink->set_level(spdlog::level::trace);
  return sink;
}

struct Registry {
  std::mutex mutex;  // guards: filter, sink, loggers
  LogFilter filter = LogFilter::defaults();
  std::shared_ptr<spdlog::sinks::sink> sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Built on first use, so a logger can be fetched even while other static objects are still being
// initialised.
Registry& registry() {
  static Registry r;
  return r;
}

// The caller holds r.mutex and has set r.sink. Assigning replaces the old sink instead of adding a
// second one, which would write each line twice.
void configure_locked(Registry& r, spdlog::logger& logger) {
  logger.sinks().assign(1, r.sink);
  logger.set_level(r.filter.level_for(logger.name()));
  // Warnings and errors reach the terminal at once; a crash must not swallow them.
  logger.flush_on(spdlog::level::warn);
}

}  // namespace

void install(const LogFilter& filter, bool colour, Output output) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = filter;
  r.sink = make_sink(colour, output);
  for (auto& [name, logger] : r.loggers) configure_locked(r, *logger);
  // Stray spdlog::info() calls (libraries, helpers) pass the same filter, under the app's target.
  auto fallback = r.loggers.find(kTargetApp);
  // The app's logger may not have been fetched yet. It is entered in the registry here so that a
  // later get(kTargetApp) returns the same object that spdlog uses as its default.
  if (fallback == r.loggers.end()) {
    auto logger = std::make_shared<spdlog::logger>(std::string(kTargetApp));
    configure_locked(r, *logger);
    fallback = r.loggers.emplace(std::string(kTargetApp), logger).first;
  }
  spdlog::set_default_logger(fallback->second);
}

void install(Output output) {
  const char* no_color = std::getenv("NO_COLOR");
  const bool colour = !(no_color && *no_color);
  install(LogFilter::from_env(std::getenv("SPDLOG_LEVEL")), colour, output);
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  // Before install() there is no sink yet; a coloured one on standard output stands in until
  // install() replaces it.
  if (!r.sink) r.sink = make_sink(true, Output::standard_output);
  auto logger = std::make_shared<spdlog::logger>(std::string(target));
  configure_locked(r, *logger);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

}  // namespace corvane::log
