/*
 * Runs a tool through run_captured() and reduces the outcome to success or one error text. A
 * failed start passes its error on; a non-zero exit reports the tool's own message, decoded and
 * trimmed.
 */
#include "os/run_hidden.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "os/process.h"

namespace corvane::os {

namespace {

// Valid UTF-8 stays; every invalid sequence becomes U+FFFD.
std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // next() moves `pos` forward, so the loop has no step of its own.
  for (std::size_t pos = 0; pos < bytes.size();) utf8::append(out, utf8::next(bytes, pos));
  return out;
}

}  // namespace

Result<void> run_hidden(std::string_view program, std::span<const std::string> args) {
  auto output = run_captured(program, args);
  if (!output) return fail(std::move(output.error()));
  if (output->exit_code == 0) return {};
  const std::string text = decode_lossy(tool_message(*output));
  return fail(fmt::format("{} meldet: {}", program, utf8::trim_white_space(text)));
}

}  // namespace corvane::os
