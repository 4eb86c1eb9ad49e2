// On-disk constants of the 7z container: the signature, the property ids of
// the header and the method ids of the coders. Shared by the reader and the
// writer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace hz::sevenz {

inline constexpr std::array<std::uint8_t, 6> kSignature = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
inline constexpr std::size_t kStartHeaderSize = 32;
inline constexpr std::uint8_t kMajorVersion = 0;

// Property ids of the header.
namespace prop {
inline constexpr std::uint8_t kEnd = 0x00;
inline constexpr std::uint8_t kHeader = 0x01;
inline constexpr std::uint8_t kArchiveProperties = 0x02;
inline constexpr std::uint8_t kAdditionalStreamsInfo = 0x03;
inline constexpr std::uint8_t kMainStreamsInfo = 0x04;
inline constexpr std::uint8_t kFilesInfo = 0x05;
inline constexpr std::uint8_t kPackInfo = 0x06;
inline constexpr std::uint8_t kUnpackInfo = 0x07;
inline constexpr std::uint8_t kSubStreamsInfo = 0x08;
inline constexpr std::uint8_t kSize = 0x09;
inline constexpr std::uint8_t kCrc = 0x0A;
inline constexpr std::uint8_t kFolder = 0x0B;
inline constexpr std::uint8_t kCodersUnpackSize = 0x0C;
inline constexpr std::uint8_t kNumUnpackStream = 0x0D;
inline constexpr std::uint8_t kEmptyStream = 0x0E;
inline constexpr std::uint8_t kEmptyFile = 0x0F;
inline constexpr std::uint8_t kAnti = 0x10;
inline constexpr std::uint8_t kName = 0x11;
inline constexpr std::uint8_t kCTime = 0x12;
inline constexpr std::uint8_t kATime = 0x13;
inline constexpr std::uint8_t kMTime = 0x14;
inline constexpr std::uint8_t kWinAttributes = 0x15;
inline constexpr std::uint8_t kComment = 0x16;
inline constexpr std::uint8_t kEncodedHeader = 0x17;
inline constexpr std::uint8_t kStartPos = 0x18;
inline constexpr std::uint8_t kDummy = 0x19;
}  // namespace prop

// Coder method ids, as stored (big-endian bytes, shortest form).
namespace method {
inline constexpr std::uint8_t kCopy[] = {0x00};
inline constexpr std::uint8_t kDelta[] = {0x03};
inline constexpr std::uint8_t kArm64[] = {0x0A};
inline constexpr std::uint8_t kRiscv[] = {0x0B};
inline constexpr std::uint8_t kLzma2[] = {0x21};
inline constexpr std::uint8_t kLzma[] = {0x03, 0x01, 0x01};
inline constexpr std::uint8_t kBcjX86[] = {0x03, 0x03, 0x01, 0x03};
inline constexpr std::uint8_t kBcj2[] = {0x03, 0x03, 0x01, 0x1B};
inline constexpr std::uint8_t kPpc[] = {0x03, 0x03, 0x02, 0x05};
inline constexpr std::uint8_t kIa64[] = {0x03, 0x03, 0x04, 0x01};
inline constexpr std::uint8_t kArm[] = {0x03, 0x03, 0x05, 0x01};
inline constexpr std::uint8_t kArmThumb[] = {0x03, 0x03, 0x07, 0x01};
inline constexpr std::uint8_t kSparc[] = {0x03, 0x03, 0x08, 0x05};
inline constexpr std::uint8_t kPpmd[] = {0x03, 0x04, 0x01};
inline constexpr std::uint8_t kDeflate[] = {0x04, 0x01, 0x08};
inline constexpr std::uint8_t kDeflate64[] = {0x04, 0x01, 0x09};
inline constexpr std::uint8_t kBzip2[] = {0x04, 0x02, 0x02};
inline constexpr std::uint8_t kAes256Sha256[] = {0x06, 0xF1, 0x07, 0x01};
}  // namespace method

inline bool method_is(std::span<const std::uint8_t> id, std::span<const std::uint8_t> want) {
  return id.size() == want.size() && std::equal(id.begin(), id.end(), want.begin());
}

// Windows attribute bits as 7z stores them; bit 15 says that the high 16 bits
// hold a Unix mode.
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrUnixExtension = 0x8000;

}  // namespace hz::sevenz
