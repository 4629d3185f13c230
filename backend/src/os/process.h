// Running a command-line tool: no console window, empty standard input, both outputs captured.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::os {

struct ProcessOutput {
  int exit_code = 0;  // on POSIX a process ended by a signal reports 128 + the signal number
  std::string out;
  std::string err;
};

// Starts `program`, found in the system's own tool folders, with the arguments as they are (no
// shell), reads both outputs until they close and waits for its end. An error means it could not be
// started or waited for. On POSIX the tool inherits CAP_NET_ADMIN when this process holds it, so
// that a program given the file capability can run the network tools.
Result<ProcessOutput> run_captured(std::string_view program, std::span<const std::string> args);

// What a failed tool said about its failure: netsh reports on standard output; the Linux tools
// (ip, nft) report on standard error, which stands in there when standard output is empty.
std::string_view tool_message(const ProcessOutput& output);

}  // namespace corvane::os
