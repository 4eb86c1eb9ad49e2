#include "tar/tar_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include "utf8_locale.h"

namespace hz {
namespace {

la_ssize_t read_callback(struct archive*, void* self, const void** out) {
  return static_cast<TarReader*>(self)->fill(out);
}

TarEntryKind kind_of(struct archive_entry* e) {
  if (archive_entry_hardlink(e) != nullptr) return TarEntryKind::Hardlink;
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      return TarEntryKind::File;
    case AE_IFDIR:
      return TarEntryKind::Directory;
    case AE_IFLNK:
      return TarEntryKind::Symlink;
    case AE_IFCHR:
      return TarEntryKind::CharDevice;
    case AE_IFBLK:
      return TarEntryKind::BlockDevice;
    case AE_IFIFO:
      return TarEntryKind::Fifo;
    case AE_IFSOCK:
      return TarEntryKind::Socket;
    default:
      return TarEntryKind::Other;
  }
}

}  // namespace

TarReader::TarReader(std::unique_ptr<Reader> input) : input_(std::move(input)) {}

TarReader::~TarReader() {
  if (ar_) archive_read_free(ar_);
}

long TarReader::fill(const void** out) {
  auto block = input_.next_block();
  if (block) {
    delivered_ += block->size();
    *out = block->data();
    return static_cast<long>(block->size());
  }
  // Any failure, the cancel failure above all, ends libarchive's loop at once.
  input_error_ = std::move(block).error();
  archive_set_error(ar_, EIO, "%s", input_error_->text().c_str());
  return ARCHIVE_FATAL;
}

// No byte at all is an archive without entries, as an empty tar file is.
bool TarReader::empty_input() const { return delivered_ == 0 && !input_error_; }

IoError TarReader::failure(int code) {
  if (input_error_) return *input_error_;
  const char* text = archive_error_string(ar_);
  std::string message = text ? text : "damaged tar archive";
  if (code == ARCHIVE_RETRY || code == ARCHIVE_WARN) message = "damaged tar header: " + message;
  return IoError::make(IoErrorKind::InvalidData, std::move(message));
}

IoResult<void> TarReader::ensure_open() {
  if (failed_) return unexpected(*failed_);
  if (opened_) return {};
  opened_ = true;
  ar_ = archive_read_new();
  if (!ar_) {
    failed_ = IoError::make(IoErrorKind::OutOfMemory, {});
    return unexpected(*failed_);
  }
  archive_read_support_format_tar(ar_);
  int r = archive_read_open(ar_, this, nullptr, read_callback, nullptr);
  if (r != ARCHIVE_OK && empty_input()) {
    at_end_ = true;
    return {};
  }
  if (r != ARCHIVE_OK) {
    failed_ = failure(r);
    return unexpected(*failed_);
  }
  return {};
}

IoResult<const TarEntry*> TarReader::next() {
  // libarchive turns pax names (UTF-8) into the thread's character set;
  // under the "C" locale it would mangle every non-ASCII name. While it
  // works for us, the thread uses a UTF-8 character set, so names arrive as
  // stored.
  ThreadUtf8Locale names;
  HZ_TRY(ensure_open());
  if (at_end_) return static_cast<const TarEntry*>(nullptr);
  struct archive_entry* e = nullptr;
  int r = archive_read_next_header(ar_, &e);
  if (r == ARCHIVE_EOF || (r != ARCHIVE_OK && empty_input())) {
    at_end_ = true;
    return static_cast<const TarEntry*>(nullptr);
  }
  // A warning still gives a usable entry; a header libarchive could retry
  // past is damage, and fatal is fatal: nothing here reads on after either.
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
    failed_ = failure(r);
    return unexpected(*failed_);
  }
  const char* path = archive_entry_pathname(e);
  if (!path) {
    failed_ = IoError::make(IoErrorKind::InvalidData, "tar entry without a readable path");
    return unexpected(*failed_);
  }
  entry_ = TarEntry{};
  entry_.path = path;
  if (archive_entry_size_is_set(e) && archive_entry_size(e) >= 0) {
    entry_.size = static_cast<std::uint64_t>(archive_entry_size(e));
  }
  entry_.kind = kind_of(e);
  const char* link = entry_.kind == TarEntryKind::Hardlink  ? archive_entry_hardlink(e)
                     : entry_.kind == TarEntryKind::Symlink ? archive_entry_symlink(e)
                                                            : nullptr;
  if (link) entry_.link_target = link;
  if (archive_entry_mtime_is_set(e)) entry_.mtime = archive_entry_mtime(e);
  entry_.mode = static_cast<std::uint32_t>(archive_entry_perm(e));
  return static_cast<const TarEntry*>(&entry_);
}

IoResult<std::size_t> TarReader::read(std::span<std::uint8_t> buf) {
  if (failed_) return unexpected(*failed_);
  if (at_end_) return read_after_end(buf);
  if (!opened_ || buf.empty()) return std::size_t{0};
  la_ssize_t n = archive_read_data(ar_, buf.data(), buf.size());
  if (n < 0) {
    failed_ = failure(static_cast<int>(n));
    return unexpected(*failed_);
  }
  return static_cast<std::size_t>(n);
}

IoResult<std::size_t> TarReader::read_after_end(std::span<std::uint8_t> buf) {
  if (input_error_) {
    failed_ = *input_error_;
    return unexpected(*failed_);
  }
  auto n = input_.read(buf);
  if (!n) failed_ = n.error();
  return n;
}

IoResult<void> TarReader::skip_data() {
  if (failed_) return unexpected(*failed_);
  if (!opened_ || at_end_) return {};
  int r = archive_read_data_skip(ar_);
  if (r != ARCHIVE_OK) {
    failed_ = failure(r);
    return unexpected(*failed_);
  }
  return {};
}

}  // namespace hz
