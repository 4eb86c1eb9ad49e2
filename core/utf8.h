// UTF-8 text: the one decoder every reader of UTF-8 goes through, the checks
// and conversions built on it, and lower-casing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hz {

// How strictly a sequence is read.
enum class Utf8Rule : std::uint8_t {
  // Well-formed UTF-8: no over-long forms, surrogates or values past U+10FFFF.
  Strict,
  // The shape only: a lead byte from C0 to F7 and the continuation bytes it
  // calls for. Over-long forms, surrogates and values up to 0x1FFFFF pass.
  Shape,
};

// One step of decoding.
struct Utf8Step {
  bool valid = false;
  char32_t code_point = 0;  // valid steps only
  // Bytes taken: the whole sequence when valid; otherwise the longest start
  // of a sequence that the rule allows (at least 1), the bytes one U+FFFD
  // stands for when ill-formed text is replaced sequence by sequence.
  std::size_t length = 0;
};

// Decodes the sequence at the start of `bytes`, which must not be empty.
Utf8Step decode_utf8(std::string_view bytes, Utf8Rule rule = Utf8Rule::Strict);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Every sequence valid under the rule.
bool is_valid_utf8(std::string_view bytes, Utf8Rule rule = Utf8Rule::Strict);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD (one
// replacement for the longest start of a valid sequence).
std::string lossy_utf8(std::string_view bytes);

// Full Unicode lower-casing of UTF-8 text. Sequences are read by their shape;
// bytes that do not decode are kept as they are.
std::string to_lower_unicode(std::string_view text);

// Whether the code point is a letter (of any script).
bool is_letter(char32_t c);

}  // namespace hz
