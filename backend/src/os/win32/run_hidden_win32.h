// Running a command-line tool without a console window, output captured.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::win32 {

// The command line that CreateProcessW gets: each argument quoted the way the C runtime's
// parser (CommandLineToArgvW) splits it back, so an argument never turns into two.
std::wstring build_command_line(std::wstring_view program, std::span<const std::string> args);

// Decodes UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// "{} meldet: {}" with the program and its standard output, decoded and trimmed.
Error runner_error(std::string_view program, std::string_view captured_stdout);

// Starts `program` (a bare name is looked up in the system folder, then along PATH; the current
// folder is never searched, so a planted netsh.exe there is not run) with CREATE_NO_WINDOW,
// standard input empty, standard output and error captured. Exit code 0 is success; another
// code is runner_error; a program that cannot be started or waited for is the system's error.
Result<void> run_hidden(std::string_view program, std::span<const std::string> args);

}  // namespace corvane::win32
