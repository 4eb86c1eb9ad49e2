/*
 * Converts text between UTF-8 and the UTF-16LE byte form that 7z uses, and never fails: decoding
 * joins surrogate pairs and replaces any surrogate left unpaired, while encoding splits code
 * points above U+FFFF into pairs. Invalid UTF-8 input becomes U+FFFD, one byte at a time.
 */
#include "sevenz/utf16_text.h"

#include "utf8.h"

namespace hz::sevenz {

namespace {

void append_unit(std::vector<std::uint8_t>& out, std::uint32_t unit) {
  out.push_back(std::uint8_t(unit));
  out.push_back(std::uint8_t(unit >> 8));
}

// Decodes one code point at s[i]; answers U+FFFD and a one-byte step for an
// invalid sequence.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b0 = std::uint8_t(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // The lead byte's top bits give the number of continuation bytes: 110xxxxx gives one, 1110xxxx
  // two and 11110xxx three, while stray continuation bytes and 0xF8 and above give -1.
  int extra = (b0 >> 5) == 6 ? 1 : (b0 >> 4) == 14 ? 2 : (b0 >> 3) == 30 ? 3 : -1;
  if (extra < 0 || i + extra >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  std::uint32_t cp = b0 & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto b = std::uint8_t(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // This rejects overlong forms (E0 80 80 decodes to 0, below kMin[2]), values past U+10FFFF and
  // encoded surrogates, each by stepping a single byte so decoding picks up again after it.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
    ++i;
    return 0xFFFD;
  }
  i += extra + 1;
  return cp;
}

}  // namespace

std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  std::size_t n = bytes.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t u = bytes[2 * i] | std::uint32_t(bytes[2 * i + 1]) << 8;
    // A high unit joins only a low unit that directly follows it; D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600. An odd trailing byte is dropped by the halving above.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
      std::uint32_t v = bytes[2 * i + 2] | std::uint32_t(bytes[2 * i + 3]) << 8;
      if (v >= 0xDC00 && v < 0xE000) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
  return out;
}

std::vector<std::uint8_t> utf8_to_utf16le(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 2);
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp = next_code_point(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // U+1F600 minus 0x10000 is 0xF600, which gives D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
      append_unit(out, 0xD800 + (cp >> 10));
      append_unit(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_unit(out, cp);
    }
  }
  return out;
}

}  // namespace hz::sevenz
