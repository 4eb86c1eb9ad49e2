/*
 * Opens an archive by finding the end record, reading the whole central directory into memory and
 * parsing each header into a ZipEntry, then orders entry indices by local header offset. Entry
 * data are reached lazily: data_offset reads and caches local headers through a read-ahead window,
 * check_data_span rejects spans that leave the input or overlap, and open_entry chains both before
 * decoding.
 */
#include "zip/zip_reader.h"

#include <algorithm>

#include "zip/bytes.h"
#include "zip/end_record.h"
#include "zip/names.h"

namespace hz::zip {

namespace {

constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// Bytes read ahead from a local header, so the headers of following small entries come from
// memory.
constexpr std::size_t kHeaderWindow = 64 * 1024;

// Parses one central directory header at the cursor.
ZipResult<ZipEntry> parse_central_header(FieldCursor& c, std::uint64_t prefix) {
  if (c.remaining() < kCentralHeaderSize || c.u32() != kCentralHeaderSig)
    return unexpected(ZipError::invalid("Invalid Central Directory header"));
  ZipEntry e;
  e.version_made_by = c.u16();
  c.skip(2);  // version needed
  e.params.flags = c.u16();
  e.params.method = c.u16();
  e.params.dos_time = c.u16();
  e.dos_date = c.u16();
  e.params.crc32 = c.u32();
  e.params.compressed_size = c.u32();
  e.params.uncompressed_size = c.u32();
  std::size_t name_len = c.u16();
  std::size_t extra_len = c.u16();
  std::size_t comment_len = c.u16();
  c.skip(2 + 2);  // disk number, internal attributes
  e.external_attributes = c.u32();
  e.header_offset = c.u32();
  // The name, extra and comment fields must all lie inside the directory bytes before any of them
  // is taken.
  if (c.remaining() < name_len + extra_len + comment_len)
    return unexpected(ZipError::invalid("Central directory entry extends beyond the directory"));
  auto name = c.bytes(name_len);
  auto extra = c.bytes(extra_len);
  c.skip(comment_len);

  auto fields = HZ_TRY(parse_extra(extra, e.params.uncompressed_size, e.params.compressed_size, &e.header_offset));
  e.params.aes = fields.aes;
  e.raw_name = entry_name_bytes(name, fields);
  e.name = decode_entry_name(e.raw_name);
  // end.prefix turns the stored offset into an absolute position; the guard rejects an offset
  // whose sum would wrap past UINT64_MAX.
  if (e.header_offset > UINT64_MAX - prefix) return unexpected(ZipError::invalid("Invalid local header offset"));
  e.header_offset += prefix;
  return e;
}

}  // namespace

bool ZipEntry::is_dir() const { return name_is_dir(raw_name); }

std::uint32_t ZipEntry::unix_mode() const {
  std::uint32_t high = external_attributes >> 16;
  // A high byte of 3 in version_made_by marks Unix. Example: external attributes 0x81A40000 give
  // 0x81A4, which is mode 0100644.
  if ((version_made_by >> 8) == 3 || high != 0) return high;
  return 0;
}

ZipResult<ZipArchive> ZipArchive::open(SeekableReader& input) {
  EndRecord end = HZ_TRY(find_end_record(input));
  ZipArchive archive(input);
  archive.comment_ = std::move(end.comment);
  archive.data_size_ = end.data_size;
  archive.cd_start_ = end.cd_start;
  archive.cd_end_ = end.cd_start + end.cd_size;

  // cd_size was checked against the data size, so this allocation is bounded
  // by the input.
  std::vector<std::uint8_t> cd(end.cd_size);
  HZ_TRY(read_at(input, end.cd_start, cd));
  FieldCursor c(cd);
  archive.entries_.reserve(end.entries);
  for (std::uint64_t i = 0; i < end.entries; ++i)
    archive.entries_.push_back(HZ_TRY(parse_central_header(c, end.prefix)));
  // Without ZIP64 the count is 16 bits and writers let it wrap: headers that
  // follow the counted ones still belong to the directory.
  while (!end.zip64 && c.remaining() >= kCentralHeaderSize && le32(cd.data() + c.position()) == kCentralHeaderSig)
    archive.entries_.push_back(HZ_TRY(parse_central_header(c, end.prefix)));
  // Zero marks an offset not yet read; no real data start can be zero, as it follows a 30-byte
  // header.
  archive.data_offsets_.assign(archive.entries_.size(), 0);
  archive.by_offset_.resize(archive.entries_.size());
  for (std::size_t i = 0; i < archive.by_offset_.size(); ++i) archive.by_offset_[i] = i;
  // check_data_span searches by_offset_ with lower_bound and upper_bound, so it must stay sorted
  // by header offset; the stable sort keeps directory order among equal offsets.
  std::stable_sort(archive.by_offset_.begin(), archive.by_offset_.end(), [&](std::size_t a, std::size_t b) {
    return archive.entries_[a].header_offset < archive.entries_[b].header_offset;
  });
  return archive;
}

ZipResult<std::size_t> ZipArchive::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) return i;
  return unexpected(ZipError::file_not_found());
}

ZipResult<std::uint64_t> ZipArchive::data_offset(std::size_t i) {
  if (i >= entries_.size()) return unexpected(ZipError::file_not_found());
  if (data_offsets_[i]) return data_offsets_[i];
  const ZipEntry& e = entries_[i];
  if (e.header_offset > data_size_ || data_size_ - e.header_offset < kLocalHeaderSize)
    return unexpected(ZipError::invalid("Invalid local file header"));
  // Headers of small entries lie close together: one read fills a window
  // that serves the headers after it too.
  if (e.header_offset < window_start_ || e.header_offset - window_start_ + kLocalHeaderSize > window_.size()) {
    window_.resize(std::size_t(std::min<std::uint64_t>(kHeaderWindow, data_size_ - e.header_offset)));
    window_start_ = e.header_offset;
    auto read = read_at(*input_, e.header_offset, window_);
    if (!read) {
      window_.clear();
      // Running out of input means the header is cut off, which is reported as an invalid header
      // rather than an io failure.
      if (read.error().io.kind == IoErrorKind::UnexpectedEof)
        return unexpected(ZipError::invalid("Invalid local file header"));
      return unexpected(std::move(read).error());
    }
  }
  const std::uint8_t* h = window_.data() + (e.header_offset - window_start_);
  if (le32(h) != kLocalHeaderSig) return unexpected(ZipError::invalid("Invalid local file header"));
  // Offsets 26 and 28 hold the local name and extra lengths, which can differ from the central
  // ones. Example: a header at 100 with a 5-byte name and no extra gives data at 135.
  std::uint64_t start = e.header_offset + kLocalHeaderSize + le16(h + 26) + le16(h + 28);
  data_offsets_[i] = start;
  return start;
}

std::uint64_t ZipArchive::entry_end(std::size_t j) {
  const ZipEntry& e = entries_[j];
  auto start = data_offset(j);
  // If the local header cannot be read, the data are taken to start right after the fixed header,
  // the least the entry can take.
  std::uint64_t from = start ? *start : e.header_offset + kLocalHeaderSize;
  return e.compressed_size() > UINT64_MAX - from ? UINT64_MAX : from + e.compressed_size();
}

ZipResult<void> ZipArchive::check_data_span(std::size_t i, std::uint64_t data_start) {
  const ZipEntry& e = entries_[i];
  if (data_start > data_size_ || e.compressed_size() > data_size_ - data_start)
    return unexpected(ZipError::invalid(kDataBeyondEnd));
  const std::uint64_t begin = e.header_offset;
  const std::uint64_t end = data_start + e.compressed_size();
  // The entry's span, local header to data end, must not intersect the half-open directory range.
  if (begin < cd_end_ && end > cd_start_) return unexpected(ZipError::invalid(kDataOverlaps));
  // Entries lie one after another: the neighbours by offset decide. Two
  // entries that share a local header overlap whole.
  auto offset_less = [&](std::uint64_t off, std::size_t j) { return off < entries_[j].header_offset; };
  auto offset_of_less = [&](std::size_t j, std::uint64_t off) { return entries_[j].header_offset < off; };
  // first and last bound the entries whose header offset equals begin; more than one means two
  // entries share this header.
  auto first = std::lower_bound(by_offset_.begin(), by_offset_.end(), begin, offset_of_less);
  auto last = std::upper_bound(by_offset_.begin(), by_offset_.end(), begin, offset_less);
  if (last - first > 1) return unexpected(ZipError::invalid(kDataOverlaps));
  // The next entry by offset must begin at or after this entry's data end.
  if (last != by_offset_.end() && end > entries_[*last].header_offset)
    return unexpected(ZipError::invalid(kDataOverlaps));
  // The previous entry must end by this header; entry_end may read that entry's local header to
  // learn its end.
  if (first != by_offset_.begin() && entry_end(*(first - 1)) > begin)
    return unexpected(ZipError::invalid(kDataOverlaps));
  return {};
}

ZipResult<std::unique_ptr<EntryDataReader>> ZipArchive::open_entry(std::size_t i,
                                                                   std::optional<std::string_view> password) {
  std::uint64_t start = HZ_TRY(data_offset(i));
  HZ_TRY(check_data_span(i, start));
  return open_entry_data(*input_, start, entries_[i].params, password);
}

}  // namespace hz::zip
