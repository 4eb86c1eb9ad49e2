// UTF-8 checks and the lossy conversion of raw name bytes to text.
#pragma once

#include <string>
#include <string_view>

namespace hz {

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Well-formed UTF-8: no over-long forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD (one
// replacement for the longest start of a valid sequence).
std::string lossy_utf8(std::string_view bytes);

}  // namespace hz
