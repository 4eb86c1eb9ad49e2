// The ZIP walker: entries in central-directory order, each entry's data
// opened from its local header.
#include "read/entry_walker.h"
#include "read/placement.h"
#include "zip/zip_reader.h"

namespace hz {

namespace {

class ZipWalker final : public EntryWalker {
 public:
  explicit ZipWalker(WalkSource& source)
      : input_(std::move(source.input)),
        mode_(source.mode),
        password_(std::move(source.password)),
        progress_(std::move(source.progress)) {}

  // The first call opens the central directory and starts at index 0, and each later call steps
  // past the entry returned before, so index_ names the entry last returned, which open() uses.
  // The previous entry's data reader is dropped first.
  ArchiveResult<const WalkEntry*> next() override {
    data_.reset();
    if (!archive_) {
      auto opened = zip::ZipArchive::open(*input_);
      if (!opened) {
        opening_failed_ = true;
        return unexpected(error_from_zip(std::move(opened).error()));
      }
      archive_.emplace(std::move(*opened));
    } else {
      ++index_;
    }
    for (; index_ < archive_->size(); ++index_) {
      const zip::ZipEntry& e = archive_->entry(index_);
      bool header_read = true;
      // Extraction does not check local headers here. Listing fails on the first unreadable one,
      // preview skips it, and a test still returns the entry under its position label.
      if (mode_ != WalkMode::Extract) {
        auto offset = archive_->data_offset(index_);
        if (!offset) {
          if (mode_ == WalkMode::List) return unexpected(error_from_zip(std::move(offset).error()));
          if (mode_ == WalkMode::Preview) continue;  // an unreadable local header is no match
          header_read = false;
        }
      }
      // Extraction records failures by position; a test by name where the
      // local header could be read.
      std::string index_label = "#" + std::to_string(index_);
      // For index 3 the label is "#3" in extraction, or in a test when the header was unreadable;
      // otherwise it is the entry's name.
      entry_ = WalkEntry{e.name,     mode_ == WalkMode::Extract || !header_read ? index_label : e.name,
                         e.size(),   e.compressed_size(),
                         e.is_dir(), e.encrypted()};
      return &entry_;
    }
    return nullptr;
  }

  // Opens the current entry's data at most once per entry, using the password if one is set, and
  // replaces the central directory's size with the size the data reader declares.
  ArchiveResult<void> open() override {
    if (data_) return {};
    std::optional<std::string_view> pw;
    if (password_) pw = *password_;
    data_ = HZ_TRY_MAP(archive_->open_entry(index_, pw), error_from_zip);
    entry_.size = data_->declared_size();
    return {};
  }

  ArchiveResult<void> read(Writer& out) override {
    HZ_TRY(open());
    return io_outcome(copy_checked(*data_, out, *progress_));
  }

  ArchiveResult<void> skip() override { return {}; }  // nothing is read until the data are opened

  ArchiveResult<void> write_file(const std::filesystem::path& target) override {
    HZ_TRY(open());
    return io_outcome(write_entry_file(*data_, target, *progress_));
  }

 private:
  std::unique_ptr<SeekableReader> input_;
  WalkMode mode_;
  std::optional<std::string> password_;
  ProgressRef progress_;
  std::optional<zip::ZipArchive> archive_;
  std::size_t index_ = 0;
  WalkEntry entry_;
  std::unique_ptr<zip::EntryDataReader> data_;
};

}  // namespace

ArchiveResult<std::unique_ptr<EntryWalker>> open_zip_walker(WalkSource& source) {
  return std::make_unique<ZipWalker>(source);
}

}  // namespace hz
