// UTF-16 text as the adapter library takes and gives it (NUL-terminated, 16-bit units).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::utf16 {

// UTF-8 to UTF-16; invalid input bytes become U+FFFD.
inline std::u16string from_utf8(std::string_view text) {
  std::u16string out;
  // Enough for any input, since no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    // The defaults for a bad sequence: emit U+FFFD and advance a single byte, so decoding resumes
    // at the very next one.
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else {
      // Sequence length from the lead byte; 0 marks a stray continuation byte, or C0 and C1, which
      // occur only in overlong forms.
      std::size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
      // F5 to FF come out as 3 above and are turned away here, as is a sequence cut off by the end
      // of the text.
      if (need && b < 0xF5 && i + need <= text.size()) {
        // Keeps the payload bits of the lead byte: for E2 82 AC, 0xE2 & 0x0F is 2, and the next
        // two bytes extend it to 0x82 and then 0x20AC.
        char32_t v = b & (0xFF >> (need + 1));
        bool ok = true;
        for (std::size_t k = 1; k < need; ++k) {
          auto c = static_cast<unsigned char>(text[i + k]);
          if ((c & 0xC0) != 0x80) {
            ok = false;
            break;
          }
          v = v << 6 | (c & 0x3F);
        }
        // Rejects overlong forms; two bytes need no test, since a lead of C2 already gives at
        // least 0x80.
        bool minimal = need == 2 || (need == 3 && v >= 0x800) || (need == 4 && v >= 0x10000);
        if (ok && minimal && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
          cp = v;
          len = need;
        }
      }
    }
    if (cp >= 0x10000) {
      // For U+1F600 the offset is 0xF600: its upper bits give 0xD83D, its low ten bits 0xDE00.
      out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

// NUL-terminated UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
inline std::string to_utf8(const char16_t* text) {
  std::string out;
  auto put = [&out](char32_t cp) {
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | cp >> 6));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | cp >> 12));
      out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | cp >> 18));
      out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  };
  for (const char16_t* p = text; *p; ++p) {
    char16_t u = *p;
    // Reading p[1] stays in bounds: *p is not the terminator, so p[1] is at worst the terminator
    // itself.
    if (u >= 0xD800 && u <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      put(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00));
      ++p;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

}  // namespace corvane::utf16
