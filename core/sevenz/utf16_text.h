// UTF-16LE as 7z stores names and passwords, to and from UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hz::sevenz {

// Unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);
// Invalid UTF-8 sequences become U+FFFD. No terminator is added.
std::vector<std::uint8_t> utf8_to_utf16le(std::string_view text);

}  // namespace hz::sevenz
