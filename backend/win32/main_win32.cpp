// corvane.exe: the program up to its window. The window's web view (WebView2) is not part of
// this build, so after the data folder, the purge and the settings the start ends there.
#include <cstdio>

#include "main/startup.h"

int main(int argc, char** argv) {
  const corvane::ProgramStart start = corvane::start_program(argc, argv);
  std::fputs(
      "Corvane konnte nicht gestartet werden: the system web view (WebView2) is missing from "
      "this build\n",
      stderr);
  std::fflush(stderr);
  return 1;
}
