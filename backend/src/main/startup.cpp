#include "main/startup.h"

#include <cstdlib>

#include "base/ui_language.h"
#include "main/app.h"
#include "main/command_line.h"
#include "main/data_dir.h"
#include "main/p2p_environment.h"
#include "main/settings_file.h"
#include "tun/purge.h"

namespace corvane {

std::vector<std::string> process_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void purge_if_asked(const std::filesystem::path& data_dir, const std::vector<std::string>& args) {
  // std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
  if (parse_command_line(args).purge) std::exit(purge_system_changes(data_dir) ? 0 : 1);
}

std::shared_ptr<App> start_up(const std::filesystem::path& data_dir,
                              const std::vector<std::string>& args, runtime::Runtime& runtime,
                              log::Output output) {
  const CommandLine cl = parse_command_line(args);
  set_ui_english(cl.lang == "en");
  log::install(output);
  Config config = load_config(data_dir);
  return std::make_shared<App>(data_dir, cl.lang, cl.theme, std::move(config), runtime,
                               read_p2p_environment());
}

ProgramStart start_program(int argc, char** argv) {
  ProgramStart p;
  p.args = process_arguments(argc, argv);
  p.data_dir = choose_data_dir();
  purge_if_asked(p.data_dir, p.args);
  p.runtime = std::make_unique<runtime::Runtime>();
  p.app = start_up(p.data_dir, p.args, *p.runtime, log::Output::standard_output);
  return p;
}

}  // namespace corvane
