// The start-up steps that the program and the test driver share.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "runtime/runtime.h"

namespace corvane {

class App;

// The process's arguments, its own path first.
std::vector<std::string> process_arguments(int argc, char** argv);

// With "--purge" among `args`: removes every system change and ends the process
// (0 on success, 1 on failure), before logging, settings or window exist.
void purge_if_asked(const std::filesystem::path& data_dir, const std::vector<std::string>& args);

// Sets the UI language from "--lang", installs logging to `output`, loads the
// settings and builds the App.
std::shared_ptr<App> start_up(const std::filesystem::path& data_dir,
                              const std::vector<std::string>& args, runtime::Runtime& runtime,
                              log::Output output);

// The program as it stands after its first steps.
struct ProgramStart {
  std::vector<std::string> args;
  std::filesystem::path data_dir;
  std::unique_ptr<runtime::Runtime> runtime;  // declared before `app`, which it outlives
  std::shared_ptr<App> app;
};

// The program's first steps (not the test driver's): its arguments, the chosen data folder,
// "--purge" (before the runtime starts), then start_up with the log on standard output.
ProgramStart start_program(int argc, char** argv);

}  // namespace corvane
