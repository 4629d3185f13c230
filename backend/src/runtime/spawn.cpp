/*
 * Turns the exception that ended a task into one log line.
 */
#include "runtime/spawn.h"

#include "base/log.h"

namespace corvane::runtime {

void log_task_exception(std::string_view task, std::exception_ptr e) {
  std::string what = "unbekannte Ausnahme";
  try {
    // Rethrowing gives access to the message; `e` must not be null, which spawn checks first.
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    what = x.what();
  } catch (...) {
  }
  log::app()->error("Aufgabe {} mit Ausnahme beendet: {}", task, what);
}

}  // namespace corvane::runtime
