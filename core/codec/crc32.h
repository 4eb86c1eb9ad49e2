// CRC-32 of the zlib/PKZIP polynomial (as ZIP, 7z and RAR store it),
// computed by zlib over spans of any length.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <span>

namespace hz::codec {

// Continues a CRC-32 over more bytes; start with 0.
inline std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data) {
  uLong c = crc;
  while (!data.empty()) {
    uInt n = uInt(std::min<std::size_t>(data.size(), 1u << 30));
    c = ::crc32(c, data.data(), n);
    data = data.subspan(n);
  }
  return std::uint32_t(c);
}

inline std::uint32_t crc32_of(std::span<const std::uint8_t> data) { return crc32_update(0, data); }

}  // namespace hz::codec
