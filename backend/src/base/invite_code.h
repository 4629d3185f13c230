// Invite codes: "CV-" and the 52 base32 characters of the host's endpoint id.
//
//   std::string code = invite_code(host_id);        // "CV-…A" or "CV-…Q", 55 characters
//   Result<EndpointId> id = parse_invite_code(pasted);
//   if (!id) return fail(id.error());                // already in the UI language
#pragma once

#include <string>
#include <string_view>

#include "base/endpoint_id.h"
#include "base/error.h"

namespace corvane {

std::string invite_code(const EndpointId& id);

// Reads what a user pasted: White_Space trimmed from both ends, one leading "CV-" or "cv-"
// dropped, only ASCII letters and digits kept, then read as an endpoint id (64 lower-case hex, or
// base32 in any case). Any failure gives the invalid-code text of the current UI language.
Result<EndpointId> parse_invite_code(std::string_view text);

// The text of the failure above, in the current UI language.
std::string invalid_code_text();

}  // namespace corvane
