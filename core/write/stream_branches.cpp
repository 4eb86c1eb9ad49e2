// The tar family and the single-file formats: one compressed stream through
// the stream encoder.
#include "streams/format_encoder.h"
#include "tar/tar_writer.h"
#include "write/branches.h"

namespace hz {

IoResult<std::uint64_t> copy_source(const std::filesystem::path& path, Writer& out, const ProgressRef& progress) {
  auto file = HZ_TRY(FileReader::open(path));
  // The reader takes over the opened file, which lives only as long as this call.
  CountingBufferedRead reader(std::move(file), progress, kSourceReadBuffer);
  return copy_stream(reader, out, kSourceReadPiece);
}

ArchiveResult<void> write_single_file_branch(const SourceEntry& entry, const CompressOptions& options,
                                             const ProgressRef& progress, std::unique_ptr<BufferedWriter> out) {
  // The single entry's name stays the current item for the whole copy.
  set_current_item(*progress, entry.name);
  // The encoder takes over the buffered writer and polls the progress's cancel flag.
  auto encoder = HZ_TRY(
      streams::make_stream_encoder(std::move(out), options.format, options.level, options.threads, &progress->cancel));
  HZ_TRY_MAP(copy_source(entry.path, *encoder, progress), error_from_io);
  HZ_TRY_MAP(encoder->finish(), error_from_io);
  return {};
}

ArchiveResult<void> write_tar_branch(const SourceList& entries, const CompressOptions& options,
                                     const ProgressRef& progress, std::unique_ptr<BufferedWriter> out) {
  auto encoder = HZ_TRY(
      streams::make_stream_encoder(std::move(out), options.format, options.level, options.threads, &progress->cancel));
  TarWriter tar(*encoder);
  for (const auto& entry : entries) {
    // Cancel is checked before each entry starts.
    if (progress->cancelled()) return unexpected(ArchiveError::cancelled());
    set_current_item(*progress, entry.name);
    HZ_TRY_MAP(append_tar_source(tar, entry.path, entry.name, entry.is_dir, entry.size, progress), error_from_io);
  }
  // tar.finish writes through the encoder, so it must come before encoder->finish, which ends the
  // compressed stream.
  HZ_TRY_MAP(tar.finish(), error_from_io);
  HZ_TRY_MAP(encoder->finish(), error_from_io);
  return {};
}

}  // namespace hz
