// What a user pastes or a peer names: invite codes, endpoint ids, display names and free texts,
// and their excerpts in error texts. Cleaned names and texts hold no control character.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/display_name.h"
#include "base/endpoint_id.h"
#include "base/invite_code.h"
#include "base/json_value.h"
#include "base/utf8.h"

namespace {

using namespace corvane;

void no_controls(const std::string& s, std::size_t max_chars) {
  if (!utf8::valid(s)) std::abort();
  std::size_t chars = 0;
  for (std::size_t p = 0; p < s.size(); ++chars) {
    const char32_t c = utf8::next(s, p);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) std::abort();
  }
  if (chars > max_chars) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = parse_invite_code(text)) {
    auto again = parse_invite_code(invite_code(*id));
    if (!again || *again != *id) std::abort();
  }
  if (auto id = EndpointId::parse(text)) {
    auto again = EndpointId::parse(id->to_hex());
    if (!again || *again != *id) std::abort();
  }
  no_controls(sanitize_name(text), kMaxNameChars);
  no_controls(sanitize_text(text), kMaxTextChars);
  const std::string shown = json::excerpt(text);
  for (char c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  return 0;
}
