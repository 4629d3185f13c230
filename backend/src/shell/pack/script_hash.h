// The content-policy source of a script file: "'sha256-" + Base64 of the SHA-256 digest + "'",
// taken over the file with every CR LF turned into LF, as the web view hashes the decoded text.
#pragma once

#include <string>
#include <string_view>

namespace corvane::shell::pack {

std::string crlf_to_lf(std::string_view text);
std::string csp_script_hash(std::string_view file);

}  // namespace corvane::shell::pack
