/*
 * Converts between UTF-8 byte strings and wide strings one code point per wchar_t, with no
 * surrogate pairs, so a wchar_t must hold a full code point. Decoding reads a lead byte, then its
 * continuation bytes, and emits U+FFFD while skipping only one byte whenever a sequence is cut
 * short or broken. Encoding replaces values above U+10FFFF and surrogates with U+FFFD, then writes
 * one to four bytes.
 */
#include "tests/hidsim/wide.h"

namespace hidsim {

std::wstring utf8ToWide(const std::string& text) {
  std::wstring out;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the number of continuation bytes: 0xxxxxxx is 0, 110xxxxx is
    // 1, 1110xxxx is 2 and 11110xxx is 3. A stray continuation byte or 0xF8 and above gets -1.
    int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    // Emitting U+FFFD and moving on by only one byte lets the loop pick up again at the very next
    // byte.
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
      out.push_back(L'\uFFFD');
      ++i;
      continue;
    }
    // The mask 0x3F >> extra keeps the lead byte's payload: 0x1F, 0x0F or 0x07. For "é" (C3 A9),
    // 0xC3 & 0x1F = 0x03, and (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = extra == 0 ? b : (b & (0x3F >> extra));
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out.push_back(L'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::string wideToUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    auto cp = static_cast<char32_t>(wc);
    // A negative wchar_t also converts to a huge char32_t, so it becomes U+FFFD too.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // For U+20AC this writes 0xE2, then 0x82 from (0x20AC >> 6) & 0x3F, then 0xAC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace hidsim
