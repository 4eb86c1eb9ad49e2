/*
 * Creates an archive by dispatching on the format to one branch. That branch writes the walked
 * entries into a working file, which create_archive commits once the branch succeeds.
 */
#include "write/create_archive.h"

#include <numeric>

#include "write/branches.h"
#include "write/sevenz_create.h"
#include "write/walk.h"
#include "write/working_file.h"

namespace hz {

namespace {

ArchiveResult<void> write_7z_branch(const SourceList& entries, const CompressOptions& options,
                                    const ProgressRef& progress, std::unique_ptr<BufferedWriter> out) {
  // The 7z writer only borrows the buffered writer, so the unique_ptr stays owned here and is
  // destroyed when this returns.
  return write_7z_archive(entries, options, progress, *out);
}

ArchiveResult<void> write_branch(const SourceList& entries, const CompressOptions& options, const ProgressRef& progress,
                                 std::unique_ptr<BufferedWriter> out) {
  switch (options.format) {
    case ArchiveFormat::Zip:
      return write_zip_branch(entries, options, progress, std::move(out));
    case ArchiveFormat::SevenZ:
      return write_7z_branch(entries, options, progress, std::move(out));
    case ArchiveFormat::Tar:
    case ArchiveFormat::TarGz:
    case ArchiveFormat::TarXz:
    case ArchiveFormat::TarZst:
    case ArchiveFormat::TarBz2:
      return write_tar_branch(entries, options, progress, std::move(out));
    case ArchiveFormat::Gz:
    case ArchiveFormat::Xz:
    case ArchiveFormat::Zst:
    case ArchiveFormat::Bz2:
      // create_archive has already refused single-file formats unless the sources are exactly one
      // file, so front() never sees an empty list here.
      return write_single_file_branch(entries.front(), options, progress, std::move(out));
    case ArchiveFormat::Rar:
      break;
  }
  // RAR falls through to the same refusal that create_archive gives up front.
  return unexpected(ArchiveError::other(kRarNotCreated));
}

}  // namespace

ArchiveResult<void> create_archive(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& dest,
                                   const CompressOptions& options, const ProgressRef& progress) {
  if (options.format == ArchiveFormat::Rar) return unexpected(ArchiveError::other(kRarNotCreated));
  SourceList entries = HZ_TRY(walk_sources(sources));
  if (is_single_file(options.format) && (entries.size() != 1 || entries.front().is_dir))
    return unexpected(ArchiveError::other(kSingleFileOnly));
  // Folders add 0, so the total is the sum of the file sizes as they were when walked.
  progress->set_total(std::accumulate(entries.begin(), entries.end(), std::uint64_t{0},
                                      [](std::uint64_t sum, const SourceEntry& e) { return sum + e.size; }));

  auto work = HZ_TRY(WorkingFile::create(dest));
  HZ_TRY(write_branch(entries, options, progress, work.take_writer()));
  return work.commit();
}

}  // namespace hz
