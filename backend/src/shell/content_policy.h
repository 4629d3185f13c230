// The content policy header of HTML responses: the configured policy, with the script hashes of
// the page added to its script-src directive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

// The bridge is a user script of the web view, outside the page's policy, so it needs no nonce;
// only the page script's hash is added. Without a script-src directive, one is made from 'self'
// (what default-src 'self' already allowed) and the hashes.
std::string compose_content_policy(std::string_view csp, const std::vector<std::string>& hashes);

}  // namespace corvane::shell
