// CRC-32 (the zlib/PKZIP polynomial) as RAR uses it for headers and data.
#pragma once

#include <cstdint>
#include <span>

namespace hz::rar {

// Continues a CRC-32 over more bytes; start with 0.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace hz::rar
