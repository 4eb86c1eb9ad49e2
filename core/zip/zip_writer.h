// ZIP archive writer.
//
//   ZipWriter zip(out);                      // out: a Writer, borrowed
//   FileOptions opt;                         // deflate level 6 by default
//   HZ_TRY(zip.start_file("dir/a.txt", opt));
//   HZ_TRY(zip.write(bytes));                // or copy_stream(src, zip.data_writer())
//   HZ_TRY(zip.add_directory("dir"));        // stored as "dir/"
//   HZ_TRY(zip.finish());                    // central directory; then flush `out`
//
// Layout: a file entry whose compressed data fit in 4 MiB is held in memory
// and written after a local header that carries its CRC and sizes. A larger
// one streams behind its header. Over a plain Writer, which cannot seek, that
// header has no CRC or sizes and the entry ends with a data descriptor. Given
// the file under a BufferedWriter (ZipWriter(buffered, file)), the writer
// instead goes back when the entry ends and fills in the header's CRC and
// sizes (and its ZIP64 field, reserved from the start with the large-file
// option), so no entry has a descriptor and every one can be read from its
// local header alone. Directory entries have no data. Names are stored as
// given; a name that is not ASCII gets the UTF-8 flag. With a password the
// data are encrypted with WinZip AES-256 (AE-2, CRC stored as 0). A second
// entry under a name already written is refused with "Duplicate filename: "
// and the name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "io/buffered.h"
#include "io/file.h"
#include "io/stream.h"
#include "zip/zip_error.h"

namespace hz::zip {

class AesCtx;
class Compressor;

struct FileOptions {
  std::uint16_t method = 8;  // 0 store, 8 deflate, 93 Zstandard
  int level = 6;             // deflate 0-9, Zstandard 1-22
  unsigned threads = 0;      // Zstandard workers (0 or 1: none)
  // Sizes may reach 4 GiB or more: ZIP64 fields are written from the start.
  bool large_file = false;
  std::optional<std::string> password;  // AES-256 when present and not empty
  // The entry's expected size, when known: it tunes the compressor only.
  std::optional<std::uint64_t> size_hint;
  // DOS date and time; now (UTC) when absent.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> dos_date_time;
};

// Walked sizes from this on are written with the large-file option.
inline constexpr std::uint64_t kLargeFileThreshold = 0xFFFF0000ull;
// DOS (date, time) of a moment given as seconds since 1970, in UTC.
std::pair<std::uint16_t, std::uint16_t> dos_date_time_utc(std::int64_t unix_seconds);

class ZipWriter {
 public:
  explicit ZipWriter(Writer& out);
  // Writes through `out`, whose inner writer is `file`; large entries get
  // their header filled in afterwards instead of a data descriptor. Both are
  // borrowed; `out` is flushed before each such rewrite.
  ZipWriter(BufferedWriter& out, FileWriter& file);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Ends the entry being written, if any, and starts a file entry.
  ZipResult<void> start_file(std::string_view name, const FileOptions& options);
  // Data of the current file entry.
  ZipResult<void> write(std::span<const std::uint8_t> data);
  // A Writer that feeds write(), for copy_stream. Its failures are io
  // failures; a writer failure that is not one reads as InvalidData.
  Writer& data_writer();
  // A folder entry: `name` with "/" appended unless it ends with "/" or "\";
  // stored, unencrypted, Unix mode 040755.
  ZipResult<void> add_directory(std::string_view name);
  // Ends the current entry and writes the central directory (and the ZIP64
  // end records when needed). The output is not flushed.
  ZipResult<void> finish();

  std::uint64_t bytes_written() const { return offset_; }
  std::size_t entry_count() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;  // as stored (99 for AES)
    std::uint16_t real_method = 0;
    std::uint16_t date = 0, time = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, uncompressed = 0, offset = 0;
    std::uint32_t external = 0;
    bool large = false;
    bool aes = false;
    bool descriptor = false;
  };
  class DataWriter;

  ZipResult<void> register_entry(Entry e);
  // `known`: the CRC and sizes are final (else zero, filled in later or
  // given by a data descriptor).
  ZipResult<void> write_local_header(const Entry& e, bool known);
  std::vector<std::uint8_t> local_header(const Entry& e, bool known) const;
  ZipResult<void> rewrite_local_header(const Entry& e);
  ZipResult<void> emit_data(std::span<const std::uint8_t> bytes);
  ZipResult<void> end_file();
  ZipResult<void> emit(std::span<const std::uint8_t> bytes);
  ZipResult<void> emit_compressed(std::vector<std::uint8_t>& bytes);
  ZipResult<void> check_open();

  Writer& out_;
  BufferedWriter* buffered_ = nullptr;  // with file_: the sink can seek
  FileWriter* file_ = nullptr;
  std::uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  std::set<std::string> names_;
  bool in_file_ = false;
  bool finished_ = false;
  // Kept from entry to entry while method, level and threads stay the same.
  std::unique_ptr<Compressor> compressor_;
  std::tuple<std::uint16_t, int, unsigned> compressor_settings_{};
  std::unique_ptr<AesCtx> aes_;
  std::vector<std::uint8_t> pending_;
  bool holding_ = false;  // the current entry's data are held in held_
  std::vector<std::uint8_t> held_;
  std::unique_ptr<DataWriter> data_writer_;
};

}  // namespace hz::zip
