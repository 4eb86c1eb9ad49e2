// The ZIP branch of archive creation.
#include <optional>

#include "io/file.h"
#include "streams/format_encoder.h"
#include "write/branches.h"
#include "zip/zip_writer.h"

namespace hz {

// Zstandard (method 93) takes the effective level mapped by zstd_level_for, and deflate (method 8)
// takes it unchanged; the walk's size picks the large-file form and tunes the coder.
zip::FileOptions zip_entry_options(const CompressOptions& options, const SourceEntry& entry) {
  zip::FileOptions o;
  std::uint32_t level = options.effective_level();
  if (options.zip_zstd) {
    o.method = 93;
    o.level = streams::zstd_level_for(level);
  } else {
    o.method = 8;
    o.level = static_cast<int>(level);
  }
  o.large_file = entry.size >= zip::kLargeFileThreshold;
  o.size_hint = entry.size;
  o.password = options.effective_password();
  return o;
}

ArchiveResult<void> write_zip_branch(const SourceList& entries, const CompressOptions& options,
                                     const ProgressRef& progress, std::unique_ptr<BufferedWriter> out) {
  // The working file can seek: large entries get their sizes in their local
  // header instead of a data descriptor.
  auto* file = dynamic_cast<FileWriter*>(&out->inner());
  // The optional lets one of two constructors be chosen at run time, with the seeking form used
  // only when the buffered writer's inner writer is a FileWriter.
  std::optional<zip::ZipWriter> writer;
  zip::ZipWriter& zip = file ? writer.emplace(*out, *file) : writer.emplace(*out);
  for (const auto& entry : entries) {
    // Cancellation is checked between entries only, and a cancel leaves the archive unfinished.
    if (progress->cancelled()) return unexpected(ArchiveError::cancelled());
    set_current_item(*progress, entry.name);
    if (entry.is_dir) {
      // Walk names carry no trailing slash, so a folder entry gets it here.
      HZ_TRY_MAP(zip.add_directory(entry.name + "/"), error_from_zip);
      continue;
    }
    HZ_TRY_MAP(zip.start_file(entry.name, zip_entry_options(options, entry)), error_from_zip);
    HZ_TRY_MAP(copy_source(entry.path, zip.data_writer(), progress), error_from_io);
  }
  HZ_TRY_MAP(zip.finish(), error_from_zip);
  HZ_TRY_MAP(out->flush(), error_from_io);
  return {};
}

}  // namespace hz
