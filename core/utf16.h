// UTF-16 to and from UTF-8: 7z names and passwords (UTF-16LE bytes), RAR
// names and passwords.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hz {

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::span<const std::uint16_t> units);
// The same for little-endian bytes; an odd last byte is left out.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);

// Every byte that does not start a well-formed sequence becomes one U+FFFD.
// No terminator is added.
std::vector<std::uint8_t> utf8_to_utf16le(std::string_view text);

}  // namespace hz
