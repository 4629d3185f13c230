/*
 * Builds invite codes from endpoint ids and reads them back, leaving decoding and the key check to
 * EndpointId::parse and replacing its specific error with one text for the user.
 */
#include "base/invite_code.h"

#include "base/ui_language.h"
#include "base/utf8.h"

namespace corvane {

std::string invite_code(const EndpointId& id) {
  return "CV-" + id.to_base32();
}

std::string invalid_code_text() {
  return tr("Dieser Code ist ungültig. Bitte den kompletten Code einfügen.",
            "This code isn’t valid. Please paste the complete code.");
}

Result<EndpointId> parse_invite_code(std::string_view text) {
  std::string_view rest = utf8::trim_white_space(text);
  if (rest.starts_with("CV-") || rest.starts_with("cv-")) rest.remove_prefix(3);
  std::string kept;
  kept.reserve(rest.size());
  for (char c : rest) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // This lets a code survive spaces, line breaks or dashes that crept in while copying.
    if (alnum) kept += c;
  }
  auto id = EndpointId::parse(kept);
  if (!id) return fail(invalid_code_text());
  return id;
}

}  // namespace corvane
