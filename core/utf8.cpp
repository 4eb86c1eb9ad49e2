/*
 * Decodes UTF-8 one sequence at a time, under either a strict rule or a shape-only rule.
 * Validation, lossy repair and lower-casing are all built on that one decoder, and append_utf8
 * encodes code points back. Lower-casing and the letter test take their character data from the
 * shared UTF-8 ctype locale.
 */
#include "utf8.h"

#include <wctype.h>

#include "utf8_locale.h"

namespace hz {

namespace {

// The length of the sequence a lead byte starts under the rule, or 0 for a
// byte that starts none.
std::size_t lead_length(unsigned char b, Utf8Rule rule) {
  if (b < 0x80) return 1;
  // The strict rule excludes C0 and C1, which can only start over-long two-byte forms, and F5..F7,
  // which lead past U+10FFFF. The shape rule accepts all of them.
  unsigned char low = rule == Utf8Rule::Strict ? 0xC2 : 0xC0;
  unsigned char high = rule == Utf8Rule::Strict ? 0xF4 : 0xF7;
  if (b < low || b > high) return 0;
  return b <= 0xDF ? 2 : b <= 0xEF ? 3 : 4;
}

// The strict rule narrows the second byte after E0 (over-long forms), ED
// (surrogates), F0 (over-long forms) and F4 (past U+10FFFF).
bool strict_second(unsigned char lead, unsigned char b) {
  switch (lead) {
    case 0xE0:
      return b >= 0xA0;
    case 0xED:
      return b < 0xA0;
    case 0xF0:
      return b >= 0x90;
    case 0xF4:
      return b < 0x90;
    default:
      return true;
  }
}

Utf8Step decode(std::string_view s, Utf8Rule rule) {
  auto lead = static_cast<unsigned char>(s[0]);
  std::size_t want = lead_length(lead, rule);
  if (want == 1) return {true, lead, 1};
  if (want == 0) return {false, 0, 1};
  // The lead byte keeps only its payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
  // four. For example, E2 gives 0x02.
  char32_t c = lead & (0x3F >> (want - 1));
  std::size_t n = 1;
  for (; n < want && n < s.size(); ++n) {
    auto b = static_cast<unsigned char>(s[n]);
    if ((b & 0xC0) != 0x80) break;
    if (n == 1 && rule == Utf8Rule::Strict && !strict_second(lead, b)) break;
    c = c << 6 | (b & 0x3F);
  }
  // A short or broken sequence reports how many bytes formed a valid start, and input that ends
  // early counts the same way. For example, E2 82 41 gives length 2, so the caller replaces those
  // two bytes and resumes at 41.
  if (n < want) return {false, 0, n};
  return {true, c, want};
}

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

}  // namespace

Utf8Step decode_utf8(std::string_view bytes, Utf8Rule rule) { return decode(bytes, rule); }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes, Utf8Rule rule) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII bytes skip the decoder, since each one is always a complete sequence.
    if (is_ascii(bytes[i])) {
      ++i;
      continue;
    }
    Utf8Step step = decode(bytes.substr(i), rule);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    Utf8Step step = decode(bytes, Utf8Rule::Strict);
    if (step.valid)
      out.append(bytes.substr(0, step.length));
    else
      out += "\xEF\xBF\xBD";
    // An invalid step always has a length of at least 1, so the loop always advances.
    bytes.remove_prefix(step.length);
  }
  return out;
}

std::string to_lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char b = text[i];
    if (is_ascii(b)) {
      out += b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : b;
      ++i;
      continue;
    }
    // Under the shape rule, over-long and surrogate encodings still decode. append_utf8 then
    // re-encodes them by value, so an over-long form comes out in its shortest form.
    Utf8Step step = decode(text.substr(i), Utf8Rule::Shape);
    if (!step.valid) {
      out += b;
      ++i;
      continue;
    }
    append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(step.code_point), utf8_ctype())));
    i += step.length;
  }
  return out;
}

bool is_letter(char32_t c) { return iswalpha_l(static_cast<wint_t>(c), utf8_ctype()) != 0; }

}  // namespace hz
