#include "runtime/spawn.h"

#include <spdlog/spdlog.h>

namespace corvane::runtime {

void log_task_exception(std::string_view task, std::exception_ptr e) {
  std::string what = "unbekannte Ausnahme";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    what = x.what();
  } catch (...) {
  }
  auto logger = spdlog::get("Corvane");
  if (!logger) logger = spdlog::default_logger();
  logger->error("Aufgabe {} mit Ausnahme beendet: {}", task, what);
}

}  // namespace corvane::runtime
