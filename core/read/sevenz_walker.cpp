// The 7z walker. Listing and preview take the entries in stored order and
// decode only the wanted one; extraction and test decode every entry, block
// by block in order, through sevenz::EntryWalk.
//
// AES: an archive whose blocks use AES-256 cannot tell a wrong password from
// damage. While no entry with data has been decoded, a failure with a
// password given is taken for a wrong password (in extraction, any entry
// failure then ends the call). After a failed entry the rest of its block is
// left: its stream cannot be trusted past the failure.
#include "read/entry_walker.h"
#include "read/placement.h"
#include "sevenz/archive.h"
#include "sevenz/entry_walk.h"

namespace hz {

namespace {

bool password_or_cancel(const ArchiveError& e) {
  return e.kind == ArchiveErrorKind::NeedPassword || e.kind == ArchiveErrorKind::Cancelled;
}

class SevenZWalker final : public EntryWalker {
 public:
  explicit SevenZWalker(WalkSource& source)
      : input_(std::move(source.input)),
        mode_(source.mode),
        password_(std::move(source.password)),
        progress_(std::move(source.progress)) {}

  ArchiveResult<const WalkEntry*> next() override {
    io_failure_.reset();
    const sevenz::Entry* e = nullptr;
    if (!archive_) {
      sevenz::Limits limits;
      limits.threads = decoder_threads(mode_);
      auto opened =
          sevenz::Archive::open(*input_, password_ ? std::string_view(*password_) : std::string_view(), limits);
      if (!opened) {
        opening_failed_ = true;
        return unexpected(error_from_7z(std::move(opened).error()));
      }
      archive_.emplace(std::move(*opened));
      aes_ = archive_->uses_aes();
      if (decodes_all()) walk_.emplace(*archive_, *input_);
    }
    if (walk_) {
      e = HZ_TRY_MAP(walk_->next(), error_from_7z);
    } else if (index_ < archive_->entries().size()) {
      e = &archive_->entries()[index_++];
    }
    if (!e) return nullptr;
    current_ = e;
    entry_ = WalkEntry{e->name, e->name, e->size, e->compressed_size, e->is_dir, aes_};
    return &entry_;
  }

  ArchiveResult<void> read(Writer& out) override {
    if (!walk_) {
      auto read = archive_->read_entry_to(*input_, current_->name, out);
      if (!read) return unexpected(preview_failure(std::move(read).error()));
      return {};
    }
    return decoded(copy_checked(walk_->data(), out, *progress_));
  }

  // Every entry is decoded, written or not.
  ArchiveResult<void> skip() override {
    if (!walk_) return {};
    return decoded(discard_all(walk_->data(), *progress_));
  }

  ArchiveResult<void> write_file(const std::filesystem::path& target) override {
    return decoded(write_entry_file(walk_->data(), target, *progress_));
  }

  bool solid() const override { return archive_ && archive_->solid(); }

  // The AES rule; after any other failure the rest of the entry's block is
  // left (only the cancel stops then, by the rules).
  bool own_entry_rule(ArchiveError& error) override {
    if (error.kind == ArchiveErrorKind::Cancelled) return true;
    bool suspect = aes_ && !decoded_any_;
    if (mode_ == WalkMode::Extract && suspect) {
      if (password_ && error.kind != ArchiveErrorKind::NeedPassword) error = ArchiveError::wrong_password();
      return true;
    }
    if (mode_ == WalkMode::Test && suspect && password_) {
      error = ArchiveError::wrong_password();
      return true;
    }
    walk_->abandon_block();
    return false;
  }

  void own_walk_rule(ArchiveError& error) override {
    if (aes_ && password_ && !decoded_any_ && !password_or_cancel(error)) error = ArchiveError::wrong_password();
  }

 private:
  bool decodes_all() const { return mode_ == WalkMode::Extract || mode_ == WalkMode::Test; }

  // The outcome of decoding the current entry: a failure reads as the
  // reader's failure would through Archive::run() (a test's as the io
  // failure itself).
  ArchiveResult<void> decoded(IoResult<void> r) {
    if (r) {
      if (current_->size != 0) decoded_any_ = true;
      return {};
    }
    IoError f = std::move(r).error();
    if (mode_ == WalkMode::Test) return unexpected(error_from_io(std::move(f)));
    if (!f.is_cancel()) io_failure_ = f;  // extraction records the decoder's own text
    return unexpected(error_from_7z(sevenz::SevenZError::io_failure(std::move(f), current_->name)));
  }

  // Preview: with a password given for AES data, every failure but a
  // missing password or a cancel means the password was wrong.
  ArchiveError preview_failure(sevenz::SevenZError failure) const {
    ArchiveError e = error_from_7z(std::move(failure));
    if (password_ && aes_ && !password_or_cancel(e)) return ArchiveError::wrong_password();
    return e;
  }

  std::unique_ptr<SeekableReader> input_;
  WalkMode mode_;
  std::optional<std::string> password_;
  ProgressRef progress_;
  std::optional<sevenz::Archive> archive_;
  std::optional<sevenz::EntryWalk> walk_;
  std::size_t index_ = 0;
  const sevenz::Entry* current_ = nullptr;
  WalkEntry entry_;
  bool aes_ = false;
  bool decoded_any_ = false;
};

}  // namespace

ArchiveResult<std::unique_ptr<EntryWalker>> open_7z_walker(WalkSource& source) {
  return std::make_unique<SevenZWalker>(source);
}

}  // namespace hz
