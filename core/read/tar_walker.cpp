// The tar walker: the tar reader over the decoded stream. A failure of the
// stream ends the reader, so in a test the first failure ends the walk.
#include "codec/stream_decoder.h"
#include "read/walker.h"
#include "tar/tar_reader.h"
#include "utf8.h"

namespace hz {

namespace {

class TarWalker final : public EntryWalker {
 public:
  TarWalker(WalkSource& source, std::unique_ptr<TarReader> tar)
      : tar_(std::move(tar)), mode_(source.mode), progress_(std::move(source.progress)) {}

  ArchiveResult<const WalkEntry*> next() override {
    const TarEntry* e = HZ_TRY_MAP(tar_->next(), error_from_io);
    if (!e) {
      // The end-of-archive marker. Extraction and test read the stream to
      // its end, so that a compressed stream's own checksum and end are
      // checked; what fails there belongs to no entry.
      last_ = "(archive)";
      if (mode_ == WalkMode::Extract || mode_ == WalkMode::Test)
        HZ_TRY_MAP(discard_all(*tar_, *progress_), error_from_io);
      return nullptr;
    }
    entry_ = WalkEntry{lossy_utf8(e->path), {}, e->size, 0, e->kind == TarEntryKind::Directory, false};
    entry_.label = entry_.name;
    last_ = entry_.name;
    return &entry_;
  }

  ArchiveResult<void> read(Writer& out) override { return io_outcome(copy_checked(*tar_, out, *progress_)); }

  ArchiveResult<void> skip() override { return {}; }  // next() passes over unread data

  ArchiveResult<void> write_file(const std::filesystem::path& dest, const std::filesystem::path& target) override {
    return io_outcome(tar_->unpack(dest, target, *progress_));
  }

  PartialOutput partial_output() const override { return PartialOutput::Kept; }

  AfterFailure entry_failed(ArchiveError& error) override {
    if (error.kind == ArchiveErrorKind::Cancelled) return AfterFailure::Stop;
    return mode_ == WalkMode::Test ? AfterFailure::RecordAndEnd : AfterFailure::Record;
  }

  // A failure of the stream ends the walk. A test records it under the
  // entry whose header was read last; extraction under the rest of the
  // archive.
  std::optional<std::string> walk_failed(ArchiveError& error) override {
    if (error.kind == ArchiveErrorKind::Cancelled) return std::nullopt;
    if (mode_ == WalkMode::Test) return last_;
    if (mode_ == WalkMode::Extract) return "(rest of archive)";
    return std::nullopt;
  }

 private:
  std::unique_ptr<TarReader> tar_;
  WalkMode mode_;
  ProgressRef progress_;
  WalkEntry entry_;
  std::string last_ = "(archive)";
};

}  // namespace

ArchiveResult<std::unique_ptr<EntryWalker>> open_tar_walker(WalkSource& source) {
  auto decoded = HZ_TRY(codec::open_stream_decoder(source.format, std::move(source.input)));
  return std::make_unique<TarWalker>(source, std::make_unique<TarReader>(std::move(decoded)));
}

}  // namespace hz
