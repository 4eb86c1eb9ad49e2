// The extra fields the reader understands: ZIP64 sizes and offset (0x0001),
// the Unicode path (0x7075) and WinZip AES (0x9901).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zip/zip_error.h"

namespace hz::zip {

inline constexpr std::uint16_t kMethodStore = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodDeflate64 = 9;
inline constexpr std::uint16_t kMethodBzip2 = 12;
inline constexpr std::uint16_t kMethodLzma = 14;
inline constexpr std::uint16_t kMethodZstd = 93;
inline constexpr std::uint16_t kMethodXz = 95;
inline constexpr std::uint16_t kMethodAes = 99;

inline constexpr std::uint16_t kFlagEncrypted = 1 << 0;
inline constexpr std::uint16_t kFlagLzmaEndMarker = 1 << 1;
inline constexpr std::uint16_t kFlagDataDescriptor = 1 << 3;
inline constexpr std::uint16_t kFlagStrongEncryption = 1 << 6;
inline constexpr std::uint16_t kFlagUtf8 = 1 << 11;

struct AesExtra {
  std::uint16_t vendor_version = 0;  // 1: AE-1 (CRC kept), 2: AE-2 (CRC not kept)
  std::uint8_t strength = 0;         // 1, 2, 3: 128, 192, 256 bits
  std::uint16_t method = 0;          // the compression method under the encryption
};

struct ExtraFields {
  std::optional<AesExtra> aes;
  std::optional<std::uint32_t> unicode_name_crc;  // CRC-32 of the stored name it replaces
  std::vector<std::uint8_t> unicode_name;
};

// Parses an extra field. Sizes and offset given as 0xFFFFFFFF are replaced by
// the ZIP64 field's values, in its order (uncompressed, compressed, offset);
// `offset` may be null (a local header has none). A field that runs past the
// end of the extra data, or a ZIP64 field too short for what it must hold,
// fails.
ZipResult<ExtraFields> parse_extra(std::span<const std::uint8_t> extra, std::uint64_t& uncompressed,
                                   std::uint64_t& compressed, std::uint64_t* offset);

// The entry's name bytes: the Unicode path field's name where its CRC-32
// matches the stored name (the one it was written for), else the stored name.
std::vector<std::uint8_t> entry_name_bytes(std::span<const std::uint8_t> stored, ExtraFields& fields);

}  // namespace hz::zip
