/*
 * Judges from parsed RAR headers what libarchive will stop at or decode, so such entries are
 * refused before libarchive reads them.
 */
#include "rar/rar_library_limits.h"

namespace hz::rar {

namespace {

constexpr std::uint64_t kLocatorRecord = 1;
constexpr std::uint32_t kHostWindows = 0, kHostUnix = 1;
constexpr std::uint8_t kMaxDictionaryBits = 9;  // 128 KiB << 9 = 64 MiB
constexpr std::uint8_t kMaxMethod = 5;

}  // namespace

bool library_stops_at(RarVersion version, const Block& b) {
  if (version == RarVersion::V4) return (b.kind == BlockKind::File || b.kind == BlockKind::Service) && b.file.solid;
  if (b.kind == BlockKind::Main) return b.main_extra_type != 0 && b.main_extra_type != kLocatorRecord;
  if (b.kind != BlockKind::File && b.kind != BlockKind::Service) return false;
  const FileFields& f = b.file;
  if (f.size_unknown) return true;
  if (f.host_os != kHostWindows && f.host_os != kHostUnix) return true;
  // Folders are exempt. Otherwise, e.g., 10 bits (128 KiB << 10 = 128 MiB) stops it.
  return !f.is_dir && f.dictionary_bits > kMaxDictionaryBits;
}

bool library_decodes(RarVersion version, const FileFields& f) {
  if (version == RarVersion::V4) return f.stored;
  // RAR 5 compressed data also needs algorithm 0.
  return f.stored || (f.method <= kMaxMethod && f.algorithm == 0);
}

}  // namespace hz::rar
