// ZIP archive reader.
//
//   auto archive = HZ_TRY(ZipArchive::open(input));  // reads the central directory
//   for (std::size_t i = 0; i < archive.size(); ++i) {
//     const ZipEntry& e = archive.entry(i);   // names, sizes, flags, method, ...
//     HZ_TRY(archive.data_offset(i));         // reads and checks the local header
//     auto data = HZ_TRY(archive.open_entry(i, password));  // decoded bytes
//     HZ_TRY(copy_stream(*data, out));        // size and CRC are checked as it reads
//   }
//
// The archive borrows `input` (a file, a part set, a counting reader...) and
// reads everything through it, so counting and cancel checks see every
// byte; the input must outlive the archive and every reader it opened. One
// entry reader at a time may be read, or several interleaved: each seeks
// before it reads. Failures are ZipError values with the texts of
// zip_error.h. For one entry read from its local header alone, without a
// central directory, see local_reader.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/stream.h"
#include "zip/entry_reader.h"
#include "zip/zip_error.h"

namespace hz::zip {

struct ZipEntry {
  std::vector<std::uint8_t> raw_name;  // stored name bytes (or the matching Unicode path field's)
  std::string name;                    // raw_name as UTF-8 when valid, else CP437
  EntryParams params;                  // flags, method, CRC, sizes, time, AES field
  std::uint64_t header_offset = 0;     // absolute position of the local header
  std::uint16_t version_made_by = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t external_attributes = 0;

  std::uint64_t size() const { return params.uncompressed_size; }
  std::uint64_t compressed_size() const { return params.compressed_size; }
  std::uint16_t method() const { return effective_method(params); }
  std::uint32_t crc32() const { return params.crc32; }
  std::uint16_t flags() const { return params.flags; }
  bool encrypted() const { return is_encrypted(params); }
  // The stored name ends with "/" or "\".
  bool is_dir() const;
  // The Unix mode from the external attributes when the entry was made on
  // Unix (or the upper half is set), else 0.
  std::uint32_t unix_mode() const;
};

class ZipArchive {
 public:
  static ZipResult<ZipArchive> open(SeekableReader& input);

  std::size_t size() const { return entries_.size(); }
  const ZipEntry& entry(std::size_t i) const { return entries_[i]; }
  const std::vector<ZipEntry>& entries() const { return entries_; }
  const std::vector<std::uint8_t>& comment() const { return comment_; }
  std::uint64_t data_size() const { return data_size_; }
  // Index of the entry whose decoded name is `name`, or FileNotFound.
  ZipResult<std::size_t> index_of(std::string_view name) const;

  // Reads entry i's local header and answers where its data start; fails
  // with "Invalid local file header" when the header is not there.
  ZipResult<std::uint64_t> data_offset(std::size_t i);
  // A reader of entry i's decoded data; an empty password counts as none.
  // Fails as invalid when the entry's compressed data run past the end of
  // the input, or when the entry (local header to the end of its data)
  // overlaps another entry or the central directory, as the entries of an
  // overlapping "zip bomb" do.
  ZipResult<std::unique_ptr<EntryDataReader>> open_entry(std::size_t i,
                                                         std::optional<std::string_view> password = std::nullopt);

 private:
  explicit ZipArchive(SeekableReader& input) : input_(&input) {}
  ZipResult<void> check_data_span(std::size_t i, std::uint64_t data_start);
  // Where entry j ends: the end of its data when its local header can be
  // read, else the least it can take.
  std::uint64_t entry_end(std::size_t j);
  SeekableReader* input_;
  std::vector<ZipEntry> entries_;
  std::vector<std::uint64_t> data_offsets_;  // 0 until the local header was read
  std::vector<std::uint8_t> comment_;
  std::uint64_t data_size_ = 0;
  std::uint64_t cd_start_ = 0, cd_end_ = 0;
  std::vector<std::size_t> by_offset_;  // entry indices ordered by local header offset
  std::vector<std::uint8_t> window_;    // bytes read ahead from window_start_ for local headers
  std::uint64_t window_start_ = 0;
};

}  // namespace hz::zip
