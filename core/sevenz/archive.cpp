/*
 * Opens a 7z archive. It checks the start header, seeks to the next header and verifies that
 * header's CRC. It then unwraps encoded headers by decoding their blocks with the archive's
 * password and key cache, until a plain header is parsed into folders and entries. The Folder and
 * Archive queries below summarise that parsed data.
 */
#include "sevenz/archive.h"

#include <algorithm>

#include "codec/crc32.h"
#include "sevenz/aes_coder.h"
#include "sevenz/folder_decoder.h"
#include "sevenz/format_ids.h"
#include "sevenz/header_parser.h"

namespace hz::sevenz {

namespace {

// At most this many encoded headers are decoded in a row; one more gives BadTerminatedHeader.
constexpr int kMaxHeaderNesting = 4;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint64_t le64(const std::uint8_t* p) { return le32(p) | std::uint64_t(le32(p + 4)) << 32; }

// Builds an error converter for HZ_TRY_MAP that tags an io failure with the place it happened.
auto io_in(const char* context) {
  return [context](IoError e) { return SevenZError::io_failure(std::move(e), context); };
}

// The decoded header from the blocks that hold it. A failure to decode an
// encrypted header most likely means a wrong password.
SevenZResult<std::vector<std::uint8_t>> decode_header(SeekableReader& input, const std::vector<Folder>& folders,
                                                      const DecodeContext& ctx, const Limits& limits) {
  std::vector<std::uint8_t> out;
  for (const Folder& f : folders) {
    std::uint64_t size = f.unpack_size();
    // The size is tested on its own first, so a huge size cannot overflow the sum. Sizes in the
    // error are in KiB.
    if (size > limits.max_header_size || out.size() + size > limits.max_header_size)
      return unexpected(SevenZError::over_limit(SevenZErrorKind::MaxMemLimited, limits.max_header_size / 1024,
                                                (out.size() + size) / 1024));
    auto reader = HZ_TRY(open_folder(input, f, ctx));
    std::size_t start = out.size();
    auto got = read_to_end(*reader, out);
    if (!got) {
      // A cancel is not taken for a wrong password and goes out as an io failure.
      if (f.uses_aes() && !got.error().is_cancel()) return unexpected(SevenZError::maybe_bad_password(got.error()));
      return unexpected(SevenZError::io_failure(std::move(got).error(), "header"));
    }
    // Only this block's part of out, from start onward, is checked.
    if (f.crc && codec::crc32_of(std::span(out).subspan(start)) != *f.crc) {
      if (f.uses_aes())
        return unexpected(SevenZError::maybe_bad_password(IoError::checksum_failure("ChecksumVerificationFailed")));
      return unexpected(SevenZError::simple(SevenZErrorKind::ChecksumVerificationFailed));
    }
  }
  return out;
}

}  // namespace

std::uint64_t Folder::packed_size() const {
  std::uint64_t sum = 0;
  for (const auto& p : packs) sum += p.size;
  return sum;
}

bool Folder::uses_aes() const {
  return std::any_of(coders.begin(), coders.end(),
                     [](const Coder& c) { return method_is(c.method, method::kAes256Sha256); });
}

// There are 10^7 ticks per second and 11644473600 seconds from 1601 to 1970, so 116444736000000000
// ticks gives 0. Dividing the unsigned ticks first drops any fraction of a second.
std::int64_t filetime_to_unix(std::uint64_t ticks) { return std::int64_t(ticks / 10'000'000) - 11'644'473'600LL; }

// The archive is solid when any block holds the data of more than one entry.
bool Archive::solid() const {
  return std::any_of(folders_.begin(), folders_.end(), [](const Folder& f) { return f.num_entries > 1; });
}

bool Archive::uses_aes() const {
  return std::any_of(folders_.begin(), folders_.end(), [](const Folder& f) { return f.uses_aes(); });
}

SevenZResult<Archive> Archive::open(SeekableReader& input, std::string_view password, Limits limits) {
  Archive a;
  a.password_ = password;
  a.limits_ = limits;
  // The cache is shared, so copies of the Archive use one cache of derived keys.
  a.keys_ = std::make_shared<AesKeyCache>();

  // Seeking to the end yields the input's size, which the range checks below use.
  std::uint64_t size = HZ_TRY_MAP(input.seek(SeekFrom::End, 0), io_in("archive"));
  HZ_TRY_MAP(input.seek(SeekFrom::Start, 0), io_in("archive"));
  std::uint8_t start[kStartHeaderSize] = {};
  std::size_t got = HZ_TRY_MAP(read_full(input, start), io_in("start header"));
  std::array<std::uint8_t, 6> sig{};
  std::copy(start, start + 6, sig.begin());
  // The signature is checked before the length, so a tiny input that is not 7z is reported as a
  // bad signature; missing bytes compare as zero.
  if (got < 6 || sig != kSignature) return unexpected(SevenZError::bad_signature(sig));
  if (got < kStartHeaderSize) return unexpected(SevenZError::io_failure(IoError::unexpected_eof(), "start header"));
  if (start[6] != kMajorVersion) return unexpected(SevenZError::unsupported_version(start[6], start[7]));
  // The start header's CRC covers the 20 bytes at offsets 12 to 31: the next header's offset, size
  // and CRC.
  if (codec::crc32_of(std::span(start + 12, 20)) != le32(start + 8))
    return unexpected(SevenZError::simple(SevenZErrorKind::ChecksumVerificationFailed));

  std::uint64_t next_offset = le64(start + 12);
  std::uint64_t next_size = le64(start + 20);
  std::uint32_t next_crc = le32(start + 28);
  // A zero-size next header means an empty archive with no folders and no entries.
  if (next_size == 0) return a;  // an empty archive
  std::uint64_t room = size - kStartHeaderSize;
  // room is the number of bytes after the start header. Comparing size with room minus offset
  // avoids overflowing offset plus size. For example, with room 68 and offset 60, size 10 is
  // greater than 8 and is rejected.
  if (next_offset > room || next_size > room - next_offset)
    return unexpected(SevenZError::other("next header offset out of range"));
  HZ_TRY_MAP(input.seek(SeekFrom::Start, std::int64_t(kStartHeaderSize + next_offset)), io_in("header"));
  std::vector<std::uint8_t> header(static_cast<std::size_t>(next_size));
  HZ_TRY_MAP(read_exact(input, header), io_in("header"));
  if (codec::crc32_of(header) != next_crc)
    return unexpected(SevenZError::simple(SevenZErrorKind::NextHeaderCrcMismatch));

  // The context points at the archive's own password and key cache, so keys derived for the header
  // are reused by blocks decoded later.
  DecodeContext ctx{a.password_, a.keys_.get(), limits.max_memory, limits.threads};
  // Each pass either parses a plain header and returns, or decodes an encoded header into new
  // header bytes and loops.
  for (int level = 0;; ++level) {
    if (header.empty()) return unexpected(SevenZError::io_failure(IoError::unexpected_eof(), "header"));
    std::uint8_t id = header[0];
    auto body = std::span<const std::uint8_t>(header).subspan(1);
    if (id == prop::kHeader) {
      HeaderContents contents = HZ_TRY(parse_header(body, size));
      a.folders_ = std::move(contents.folders);
      a.entries_ = std::move(contents.entries);
      return a;
    }
    if (id != prop::kEncodedHeader || level == kMaxHeaderNesting)
      return unexpected(SevenZError::with_number(SevenZErrorKind::BadTerminatedHeader, id));
    auto folders = HZ_TRY(parse_encoded_header(body, size));
    header = HZ_TRY(decode_header(input, folders, ctx, limits));
  }
}

}  // namespace hz::sevenz
