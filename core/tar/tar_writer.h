// Writing tar archives with GNU headers into any Writer (a stream encoder).
//
// Usage, as archive creation writes the tar family:
//   auto enc = HZ_TRY(streams::make_stream_encoder(std::move(buffered), format, level, threads));
//   TarWriter tar(*enc);
//   for (const auto& s : entries) {
//     if (progress->cancelled()) return unexpected(ArchiveError::cancelled());
//     set_current_item(*progress, s.name);
//     HZ_TRY_MAP(append_tar_source(tar, s.path, s.name, s.is_dir, s.size, progress), error_from_io);
//   }
//   HZ_TRY_MAP(tar.finish(), error_from_io);   // the end-of-archive marker
//   HZ_TRY_MAP(enc->finish(), error_from_io);
//
// Every failure is an io failure; the cancel failure raised while a source is
// read passes unchanged (error_from_io makes it Cancelled). After a failure
// the archive is incomplete and the caller deletes it.
//
// A file is stored with exactly the size given (the size seen by the walk):
// when the file has grown since, only that many bytes are copied; when it has
// shrunk, the operation fails, so the stream never holds a header whose data
// is not there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "io/progress.h"
#include "io/stream.h"

struct archive;

namespace hz {

// What a header takes from a source.
struct TarSourceMeta {
  std::uint32_t mode = 0644;  // 0755 / 0644, or 0555 / 0444 when the owner cannot write
  std::int64_t mtime = 0;     // seconds since 1970
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

// Reads the metadata of a source, following links.
IoResult<TarSourceMeta> tar_source_meta(const std::filesystem::path& path, bool is_dir);

class TarWriter {
 public:
  // `out` is borrowed and must outlive the writer.
  explicit TarWriter(Writer& out);
  ~TarWriter();
  TarWriter(const TarWriter&) = delete;
  TarWriter& operator=(const TarWriter&) = delete;

  // A folder entry, stored as name + "/" with no data.
  IoResult<void> add_dir(const std::string& name, const TarSourceMeta& meta);
  // A file entry of `size` bytes read from `data`, padded to 512 bytes.
  // Names longer than 100 bytes use the GNU long-name extension.
  IoResult<void> add_file(const std::string& name, const TarSourceMeta& meta, std::uint64_t size, Reader& data);
  // The end-of-archive marker: two zero blocks, and nothing after them.
  IoResult<void> finish();

  // Called from libarchive's write callback.
  long put(const void* data, std::size_t size);

 private:
  IoResult<void> start();
  IoResult<void> header(const std::string& path, bool is_dir, const TarSourceMeta& meta, std::uint64_t size);
  IoError failure();

  Writer& out_;
  struct ::archive* ar_ = nullptr;
  bool started_ = false;
  bool closed_ = false;
  std::optional<IoError> out_error_;
  std::optional<IoError> failed_;
  std::unique_ptr<std::uint8_t[]> copy_;  // file data on its way in, made at the first file
};

// One walked source: its metadata (following links), its header and, for a
// file, its data read in 1 MiB pieces through a counting reader that watches
// the progress record's cancel flag.
IoResult<void> append_tar_source(TarWriter& tar, const std::filesystem::path& path, const std::string& name,
                                 bool is_dir, std::uint64_t size, const ProgressRef& progress);

}  // namespace hz
