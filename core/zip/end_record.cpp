#include "zip/end_record.h"

#include <algorithm>
#include <optional>

#include "zip/bytes.h"

namespace hz::zip {

namespace {

constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;

ZipError bad(const char* detail) { return ZipError::invalid(detail); }

// Is there a central directory header signature at `pos`?
ZipResult<bool> central_header_at(SeekableReader& input, std::uint64_t pos, std::uint64_t size) {
  if (pos > size || size - pos < 4) return false;
  std::uint8_t sig[4];
  HZ_TRY(read_at(input, pos, sig));
  return le32(sig) == kCentralHeaderSig;
}

struct Zip64End {
  std::uint64_t offset;  // where it was found
  std::uint64_t entries;
  std::uint64_t cd_size;
  std::uint64_t cd_offset;
};

// Reads the ZIP64 end record the locator points to. With data before the
// archive the stated offset is short by the prefix, so the record is also
// looked for right before the locator.
ZipResult<Zip64End> read_zip64_end(SeekableReader& input, std::uint64_t locator_pos, std::uint64_t stated) {
  std::uint64_t candidates[2] = {stated, locator_pos >= kZip64EndSize ? locator_pos - kZip64EndSize : stated};
  for (std::uint64_t at : candidates) {
    if (at > locator_pos || locator_pos - at < kZip64EndSize) continue;
    std::uint8_t rec[kZip64EndSize];
    HZ_TRY(read_at(input, at, rec));
    if (le32(rec) != kZip64EndRecordSig) continue;
    FieldCursor c(std::span<const std::uint8_t>(rec, kZip64EndSize));
    c.skip(4 + 8 + 2 + 2 + 4 + 4 + 8);
    Zip64End z{};
    z.offset = at;
    z.entries = c.u64();
    z.cd_size = c.u64();
    z.cd_offset = c.u64();
    return z;
  }
  return unexpected(bad("Could not find ZIP64 EOCD"));
}

}  // namespace

ZipResult<void> read_at(SeekableReader& input, std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset > std::uint64_t(INT64_MAX)) return unexpected(ZipError::from_io(IoError::unexpected_eof()));
  HZ_TRY_MAP(input.seek(SeekFrom::Start, std::int64_t(offset)), ZipError::from_io);
  HZ_TRY_MAP(read_exact(input, out), ZipError::from_io);
  return {};
}

ZipResult<EndRecord> find_end_record(SeekableReader& input) {
  std::uint64_t size = HZ_TRY_MAP(input.seek(SeekFrom::End, 0), ZipError::from_io);
  if (size < kEndRecordSize) return unexpected(bad("Could not find EOCD"));

  // The record is 22 bytes plus a comment of up to 64 KiB, so it starts in
  // the last 65,557 bytes.
  std::uint64_t window = std::min<std::uint64_t>(size, kEndRecordSize + kMaxComment);
  std::vector<std::uint8_t> tail(window);
  HZ_TRY(read_at(input, size - window, tail));

  // The last signature whose comment fits in the data wins; a signature
  // inside a comment rarely has a comment length that fits exactly, so one
  // that ends the data exactly is preferred.
  std::optional<std::size_t> found, fitting;
  for (std::size_t i = window - kEndRecordSize + 1; i-- > 0;) {
    if (tail[i] != 0x50 || le32(&tail[i]) != kEndRecordSig) continue;
    std::size_t comment_len = le16(&tail[i + 20]);
    if (i + kEndRecordSize + comment_len == window) {
      found = i;
      break;
    }
    if (!fitting && i + kEndRecordSize + comment_len <= window) fitting = i;
  }
  if (!found) found = fitting;
  if (!found) return unexpected(bad("Could not find EOCD"));

  const std::uint8_t* e = &tail[*found];
  EndRecord rec;
  rec.data_size = size;
  rec.end_offset = size - window + *found;
  std::uint64_t entries = le16(e + 10);
  std::uint64_t cd_size = le32(e + 12);
  std::uint64_t cd_offset = le32(e + 16);
  std::size_t comment_len = std::min<std::size_t>(le16(e + 20), window - *found - kEndRecordSize);
  rec.comment.assign(e + kEndRecordSize, e + kEndRecordSize + comment_len);

  // The central directory ends where the record after it starts.
  std::uint64_t cd_end = rec.end_offset;
  if (rec.end_offset >= kLocatorSize) {
    std::uint8_t loc[kLocatorSize];
    HZ_TRY(read_at(input, rec.end_offset - kLocatorSize, loc));
    if (le32(loc) == kZip64LocatorSig) {
      Zip64End z = HZ_TRY(read_zip64_end(input, rec.end_offset - kLocatorSize, le64(loc + 8)));
      entries = z.entries;
      cd_size = z.cd_size;
      cd_offset = z.cd_offset;
      cd_end = z.offset;
      rec.zip64 = true;
    }
  }

  if (cd_size > cd_end) return unexpected(bad("Invalid central directory size or offset"));
  // Every entry takes at least 46 bytes, so a count beyond that is a lie.
  if (entries > cd_size / kCentralHeaderSize) return unexpected(bad("Invalid central directory size or offset"));
  rec.cd_size = cd_size;
  rec.entries = entries;

  // Offsets are as stated unless data precede the archive; then the
  // directory sits right before its end record and the difference is the
  // prefix. The stated offset is tried first.
  std::uint64_t actual_start = cd_end - cd_size;
  if (entries == 0) {
    rec.cd_start = actual_start;
    rec.prefix = actual_start >= cd_offset ? actual_start - cd_offset : 0;
    return rec;
  }
  if (cd_offset <= cd_end && cd_end - cd_offset >= cd_size && HZ_TRY(central_header_at(input, cd_offset, size))) {
    rec.cd_start = cd_offset;
    rec.prefix = 0;
    return rec;
  }
  if (actual_start >= cd_offset && HZ_TRY(central_header_at(input, actual_start, size))) {
    rec.cd_start = actual_start;
    rec.prefix = actual_start - cd_offset;
    return rec;
  }
  return unexpected(bad("Invalid central directory size or offset"));
}

}  // namespace hz::zip
