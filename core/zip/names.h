// Entry names: stored bytes read as UTF-8 when they are valid UTF-8, and as
// code page 437 otherwise (whatever the entry's UTF-8 flag says).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hz::zip {

bool is_valid_utf8(std::span<const std::uint8_t> bytes);
std::string cp437_to_utf8(std::span<const std::uint8_t> bytes);
std::string decode_entry_name(std::span<const std::uint8_t> bytes);
// Does the stored name end with "/" or "\"?
bool name_is_dir(std::span<const std::uint8_t> bytes);

}  // namespace hz::zip
