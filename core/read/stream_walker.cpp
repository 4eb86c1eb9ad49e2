// The walker of single-file archives (gz, xz, zst, bz2): one entry, the
// decoded stream, named after the archive file.
#include "io/file.h"
#include "read/entry_walker.h"
#include "read/placement.h"
#include "read/read.h"
#include "streams/format_decoder.h"

namespace hz {

namespace {

// The length field of a gzip stream's last member trailer: the decoded size
// modulo 2^32.
ArchiveResult<std::uint64_t> gzip_trailer_size(const std::filesystem::path& archive) {
  auto file = HZ_TRY_MAP(FileReader::open(archive), error_from_io);
  HZ_TRY_MAP(file->seek(SeekFrom::End, -4), error_from_io);
  std::uint8_t b[4];
  HZ_TRY_MAP(read_exact(*file, b), error_from_io);
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

class StreamWalker final : public EntryWalker {
 public:
  StreamWalker(WalkSource& source, std::unique_ptr<Reader> decoded)
      : decoded_(std::move(decoded)), progress_(std::move(source.progress)) {
    entry_.name = stream_entry_name(source.path);
    entry_.label = entry_.name;
    entry_.made_name = true;
  }

  WalkEntry& entry() { return entry_; }

  ArchiveResult<const WalkEntry*> next() override {
    if (done_) return nullptr;
    done_ = true;
    return &entry_;
  }

  ArchiveResult<void> read(Writer& out) override { return io_outcome(copy_checked(*decoded_, out, *progress_)); }

  ArchiveResult<void> skip() override { return {}; }

  ArchiveResult<void> write_file(const std::filesystem::path& target) override {
    return io_step(write_entry_file(*decoded_, target, *progress_));
  }

 private:
  std::unique_ptr<Reader> decoded_;
  ProgressRef progress_;
  WalkEntry entry_;
  bool done_ = false;
};

}  // namespace

ArchiveResult<std::unique_ptr<EntryWalker>> open_stream_walker(WalkSource& source) {
  if (source.mode == WalkMode::List) {
    // Listing decodes nothing: the entry's size is known only from a gzip
    // trailer.
    std::uint64_t archive_size = source.size;
    source.input.reset();
    auto walker = std::make_unique<StreamWalker>(source, nullptr);
    walker->entry().packed = archive_size;
    if (source.format == ArchiveFormat::Gz && archive_size >= 4)
      walker->entry().size = HZ_TRY(gzip_trailer_size(source.path));
    return walker;
  }
  auto decoded =
      HZ_TRY(streams::open_stream_decoder(source.format, std::move(source.input), decoder_threads(source.mode)));
  return std::make_unique<StreamWalker>(source, std::move(decoded));
}

}  // namespace hz
