// The tar walker: the tar reader over the decoded stream. A failure of the
// stream ends the reader, so in a test the first failure ends the walk.
#include "read/entry_walker.h"
#include "streams/format_decoder.h"
#include "tar/tar_reader.h"
#include "utf8.h"

namespace hz {

namespace {

class TarWalker final : public EntryWalker {
 public:
  TarWalker(WalkSource& source, std::unique_ptr<TarReader> tar)
      : tar_(std::move(tar)), mode_(source.mode), dest_(source.dest), progress_(std::move(source.progress)) {}

  ArchiveResult<const WalkEntry*> next() override {
    io_failure_.reset();
    auto next = tar_->next();
    if (!next) return unexpected(io_failed(std::move(next).error()));
    const TarEntry* e = *next;
    if (!e) {
      // The end-of-archive marker. Extraction and test read the stream to
      // its end, so that a compressed stream's own checksum and end are
      // checked; what fails there belongs to no entry.
      last_label_ = "(archive)";
      if (mode_ == WalkMode::Extract || mode_ == WalkMode::Test) HZ_TRY(io_step(discard_all(*tar_, *progress_)));
      return nullptr;
    }
    entry_ = WalkEntry{lossy_utf8(e->path), {}, e->size, 0, e->kind == TarEntryKind::Directory, false};
    entry_.label = entry_.name;
    last_label_ = entry_.name;
    return &entry_;
  }

  ArchiveResult<void> read(Writer& out) override { return io_outcome(copy_checked(*tar_, out, *progress_)); }

  ArchiveResult<void> skip() override { return {}; }  // next() passes over unread data

  ArchiveResult<void> write_file(const std::filesystem::path& target) override {
    return io_step(tar_->unpack(dest_, target, *progress_));
  }

 private:
  std::unique_ptr<TarReader> tar_;
  WalkMode mode_;
  std::filesystem::path dest_;
  ProgressRef progress_;
  WalkEntry entry_;
};

}  // namespace

ArchiveResult<std::unique_ptr<EntryWalker>> open_tar_walker(WalkSource& source) {
  auto decoded =
      HZ_TRY(streams::open_stream_decoder(source.format, std::move(source.input), decoder_threads(source.mode)));
  return std::make_unique<TarWalker>(source, std::make_unique<TarReader>(std::move(decoded)));
}

}  // namespace hz
