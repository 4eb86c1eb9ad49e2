// The format branches of archive creation. Each takes the entry list and the
// buffered writer over the working file, owns that writer, and closes it
// before returning; on failure the caller deletes the working file.
#pragma once

#include <filesystem>
#include <memory>

#include "io/buffered.h"
#include "io/progress.h"
#include "records.h"
#include "write/source_entry.h"
#include "zip/zip_writer.h"

namespace hz {

// ZIP: deflate (or Zstandard) entries, AES-256 with a password.
ArchiveResult<void> write_zip_branch(const SourceList& entries, const CompressOptions& options,
                                     const ProgressRef& progress, std::unique_ptr<BufferedWriter> out);

// The options of one ZIP file entry: deflate at the level, or Zstandard at
// the level's table value; ZIP64 from the walked size; AES-256 with a
// password. The modification time is left to the writer (now, UTC).
zip::FileOptions zip_entry_options(const CompressOptions& options, const SourceEntry& entry);

// tar, tar-gz, tar-xz, tar-zst and tar-bz2.
ArchiveResult<void> write_tar_branch(const SourceList& entries, const CompressOptions& options,
                                     const ProgressRef& progress, std::unique_ptr<BufferedWriter> out);

// gz, xz, zst and bz2 from the one file entry.
ArchiveResult<void> write_single_file_branch(const SourceEntry& entry, const CompressOptions& options,
                                             const ProgressRef& progress, std::unique_ptr<BufferedWriter> out);

// Reads of source data into a branch's writer.
inline constexpr std::size_t kSourceReadBuffer = 1 << 20;
inline constexpr std::size_t kSourceReadPiece = 8 * 1024;

// Copies a source file into `out` through a counting buffered reader, in
// pieces of kSourceReadPiece, until the file ends. A cancel seen by the
// reader fails with the cancel failure. Answers the count copied.
IoResult<std::uint64_t> copy_source(const std::filesystem::path& path, Writer& out, const ProgressRef& progress);

}  // namespace hz
