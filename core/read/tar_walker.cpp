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
    io_failure_.reset();
    auto next = tar_->next();
    if (!next) return unexpected(io_failed(std::move(next).error()));
    const TarEntry* e = *next;
    if (!e) {
      // The end-of-archive marker. Extraction and test read the stream to
      // its end, so that a compressed stream's own checksum and end are
      // checked; what fails there belongs to no entry.
      last_ = "(archive)";
      if (mode_ == WalkMode::Extract || mode_ == WalkMode::Test) HZ_TRY(io_step(discard_all(*tar_, *progress_)));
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
    return io_step(tar_->unpack(dest, target, *progress_));
  }

  bool keeps_partial(const ArchiveError&, bool) const override { return true; }

  // Extraction goes on after any failure but the cancel and records the
  // failure's own text; a test decides on the converted failure.
  AfterFailure entry_failed(ArchiveError& error) override {
    if (cancelled(error)) return AfterFailure::Stop;
    return mode_ == WalkMode::Test ? AfterFailure::RecordAndEnd : AfterFailure::Record;
  }
  std::string record_text(const ArchiveError& error) const override { return text_of(error); }

  // A failure of the stream ends the walk. A test records it under the
  // entry whose header was read last; extraction under the rest of the
  // archive.
  std::optional<std::string> walk_failed(ArchiveError& error) override {
    if (cancelled(error)) return std::nullopt;
    if (mode_ == WalkMode::Test) return last_;
    if (mode_ == WalkMode::Extract) return "(rest of archive)";
    return std::nullopt;
  }
  std::string walk_record_text(const ArchiveError& error) const override { return text_of(error); }

 private:
  bool extracting_io() const { return mode_ == WalkMode::Extract && io_failure_.has_value(); }
  bool cancelled(const ArchiveError& error) const {
    return extracting_io() ? io_failure_->is_cancel() : error.kind == ArchiveErrorKind::Cancelled;
  }
  std::string text_of(const ArchiveError& error) const {
    return extracting_io() ? io_failure_->text() : error_message(error);
  }

  std::unique_ptr<TarReader> tar_;
  WalkMode mode_;
  ProgressRef progress_;
  WalkEntry entry_;
  std::string last_ = "(archive)";
};

}  // namespace

ArchiveResult<std::unique_ptr<EntryWalker>> open_tar_walker(WalkSource& source) {
  auto decoded =
      HZ_TRY(codec::open_stream_decoder(source.format, std::move(source.input), decoder_threads(source.mode)));
  return std::make_unique<TarWalker>(source, std::make_unique<TarReader>(std::move(decoded)));
}

}  // namespace hz
