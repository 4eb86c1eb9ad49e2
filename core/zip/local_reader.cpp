/*
 * Parses the local header at an offset, checks that the name and extra field fit inside the input
 * and reads both in one call, then lets the extra field fill in ZIP64 sizes and the AES parameters
 * before choosing and decoding the name. The completed parameters go to open_entry_data, which
 * checks the password and builds the data reader.
 */
#include "zip/local_reader.h"

#include <algorithm>

#include "zip/bytes.h"
#include "zip/end_record.h"
#include "zip/extra.h"
#include "zip/names.h"

namespace hz::zip {

namespace {

constexpr std::size_t kLocalHeaderSize = 30;

}  // namespace

bool LocalEntry::is_dir() const { return name_is_dir(raw_name); }

ZipResult<LocalEntryReader> read_local_entry(SeekableReader& input, std::uint64_t offset,
                                             std::optional<std::string_view> password) {
  std::uint64_t size = HZ_TRY_MAP(input.seek(SeekFrom::End, 0), ZipError::from_io);
  // Written as a subtraction after the first test so that offset + 30 cannot wrap.
  if (offset > size || size - offset < kLocalHeaderSize)
    return unexpected(ZipError::from_io(IoError::unexpected_eof()));
  std::uint8_t h[kLocalHeaderSize];
  HZ_TRY(read_at(input, offset, h));
  if (le32(h) != kLocalHeaderSig) return unexpected(ZipError::invalid("Invalid local file header"));

  LocalEntry e;
  e.header_offset = offset;
  FieldCursor c(std::span<const std::uint8_t>(h, kLocalHeaderSize));
  c.skip(4 + 2);  // signature, version needed
  e.params.flags = c.u16();
  e.params.method = c.u16();
  e.params.dos_time = c.u16();
  c.skip(2);  // date
  e.params.crc32 = c.u32();
  e.params.compressed_size = c.u32();
  e.params.uncompressed_size = c.u32();
  std::size_t name_len = c.u16();
  std::size_t extra_len = c.u16();

  std::uint64_t left = size - offset - kLocalHeaderSize;
  if (name_len > left) return unexpected(ZipError::invalid("File name extends beyond file boundary"));
  // left - name_len cannot wrap, because name_len <= left was checked just before.
  if (extra_len > left - name_len) return unexpected(ZipError::invalid("Extra field extends beyond file boundary"));
  std::vector<std::uint8_t> name_extra(name_len + extra_len);
  HZ_TRY(read_at(input, offset + kLocalHeaderSize, name_extra));
  std::span<const std::uint8_t> name(name_extra.data(), name_len);
  std::span<const std::uint8_t> extra(name_extra.data() + name_len, extra_len);

  // Rejected before the extra field is parsed, so such an entry reports this error even if its
  // extra field is malformed.
  if (e.params.flags & kFlagDataDescriptor)
    return unexpected(ZipError::unsupported("The file length is not available in the local header"));
  auto fields = HZ_TRY(parse_extra(extra, e.params.uncompressed_size, e.params.compressed_size, nullptr));
  e.params.aes = fields.aes;
  e.raw_name = entry_name_bytes(name, fields);
  e.name = decode_entry_name(e.raw_name);
  e.data_start = offset + kLocalHeaderSize + name_len + extra_len;
  std::uint64_t head = kLocalHeaderSize + name_len + extra_len;
  // Capped so the sum cannot wrap; head 50 with a compressed size of UINT64_MAX gives UINT64_MAX.
  e.consumed = head + std::min(e.params.compressed_size, UINT64_MAX - head);

  auto data = HZ_TRY(open_entry_data(input, e.data_start, e.params, password));
  return LocalEntryReader{std::move(e), std::move(data)};
}

}  // namespace hz::zip
