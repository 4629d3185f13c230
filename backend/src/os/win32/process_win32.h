// Windows details of run_captured, open to the tests.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "os/process.h"

namespace corvane::os::win32 {

// The command line CreateProcessW gets: each argument quoted so that the C runtime's parser
// (CommandLineToArgvW) gives it back unchanged; an argument never turns into two.
std::wstring build_command_line(std::wstring_view program, std::span<const std::string> args);

// The tool's full path: the system folder, then its WindowsPowerShell\v1.0 folder. Neither the
// current folder nor PATH is searched, so a planted netsh.exe is never run with our rights; a
// name with a folder in it is refused.
Result<std::filesystem::path> find_tool(std::string_view program);

// run_captured for an executable already found: `program` is its name on the command line.
Result<ProcessOutput> run_captured_at(const std::filesystem::path& executable,
                                      std::string_view program, std::span<const std::string> args);

}  // namespace corvane::os::win32
