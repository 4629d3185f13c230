// corvane.exe: the program up to its window. The window's web view (WebView2) is not part of
// this build, so after the data folder, the purge and the settings the start ends there.
#include <cstdio>

#include "main/app.h"
#include "main/data_dir.h"
#include "main/startup.h"

int main(int argc, char** argv) {
  using namespace corvane;
  const std::vector<std::string> args = process_arguments(argc, argv);
  const std::filesystem::path data_dir = choose_data_dir();
  purge_if_asked(data_dir, args);

  runtime::Runtime rt;
  std::shared_ptr<App> app = start_up(data_dir, args, rt, log::Output::standard_output);
  std::fputs(
      "Corvane konnte nicht gestartet werden: the system web view (WebView2) is missing from "
      "this build\n",
      stderr);
  std::fflush(stderr);
  return 1;
}
