/*
 * Wraps readers so that each byte handed to a caller is added to a shared record's done count,
 * after a cancel check that fails the read before any byte is taken. The current-item text sits
 * behind the record's mutex and is left alone once the record is poisoned; the counts are atomics
 * read without that lock.
 */
#include "io/progress.h"

#include <algorithm>
#include <cstring>

namespace hz {

ProgressRef new_progress() { return std::make_shared<Progress>(); }

void set_current_item(Progress& progress, const std::string& text) {
  std::lock_guard guard(progress.lock);
  // A poisoned record keeps its text as it was; clearing and then appending reuses the string's
  // storage.
  if (progress.poisoned) return;
  progress.current.clear();
  progress.current.append(text);
}

ProgressSnapshot progress_snapshot(const Progress& progress) {
  ProgressSnapshot snap;
  // done and total come from separate relaxed loads, so a snapshot can pair values taken at
  // different moments.
  snap.done = progress.done.load(std::memory_order_relaxed);
  snap.total = progress.total.load(std::memory_order_relaxed);
  std::lock_guard guard(progress.lock);
  if (!progress.poisoned) snap.current = progress.current;
  return snap;
}

CountingRead::CountingRead(std::unique_ptr<Reader> inner, ProgressRef progress)
    : inner_(std::move(inner)),
      seekable_(dynamic_cast<SeekableReader*>(inner_.get())),
      progress_(std::move(progress)) {}

IoResult<std::size_t> CountingRead::read(std::span<std::uint8_t> buf) {
  HZ_TRY(check_cancel(*progress_));
  std::size_t n = HZ_TRY(inner_->read(buf));
  progress_->add_done(n);
  return n;
}

IoResult<std::uint64_t> CountingRead::seek(SeekFrom whence, std::int64_t offset) {
  if (!seekable_) return unexpected(IoError::make(IoErrorKind::Unsupported, "stream cannot seek"));
  return seekable_->seek(whence, offset);
}

CountingBufferedRead::CountingBufferedRead(std::unique_ptr<Reader> file, ProgressRef progress, std::size_t capacity)
    : file_(std::move(file)),
      progress_(std::move(progress)),
      storage_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)),
      buf_(storage_.get(), capacity) {}

IoResult<std::size_t> CountingBufferedRead::read_file(std::span<std::uint8_t> buf) {
  auto n = file_->read(buf);
  if (!n && n.error().kind == IoErrorKind::BrokenPipe) return std::size_t{0};
  return n;
}

IoResult<std::size_t> CountingBufferedRead::read(std::span<std::uint8_t> buf) {
  HZ_TRY(check_cancel(*progress_));
  std::size_t n;
  // With the buffer drained and a request at least as large as its capacity, the read goes
  // straight to the file: a 1 MiB request on a 64 KiB buffer skips the copy.
  if (pos_ == len_ && buf.size() >= buf_.size()) {
    n = HZ_TRY(read_file(buf));
  } else {
    if (pos_ == len_) {
      // Refills from the start of the buffer; a failed refill leaves it empty, and a zero read
      // makes n 0 below.
      pos_ = len_ = 0;
      len_ = HZ_TRY(read_file(buf_));
    }
    n = std::min(len_ - pos_, buf.size());
    std::memcpy(buf.data(), buf_.data() + pos_, n);
    pos_ += n;
  }
  progress_->add_done(n);
  return n;
}

IoResult<std::size_t> CountingTakeRead::read(std::span<std::uint8_t> buf) {
  // A used-up limit reads as the end of the data even after a cancel.
  if (remaining_ == 0) return std::size_t{0};
  HZ_TRY(check_cancel(*progress_));
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), remaining_));
  std::size_t n = HZ_TRY(input_.read(buf.first(want)));
  progress_->add_done(n);
  remaining_ -= n;
  return n;
}

}  // namespace hz
