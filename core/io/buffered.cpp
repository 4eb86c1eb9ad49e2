/*
 * Batches small transfers through a buffer and passes large ones straight to the inner stream. The
 * reader refills its vector only after every buffered byte has been consumed. The writer allocates
 * its buffer at the first write that must wait in it and counts every byte it accepts.
 */
#include "io/buffered.h"

#include <algorithm>
#include <cstring>

namespace hz {

BufferedReader::BufferedReader(std::unique_ptr<Reader> inner, std::size_t capacity)
    : inner_(std::move(inner)), buf_(capacity) {}

IoResult<std::size_t> BufferedReader::read(std::span<std::uint8_t> buf) {
  // With nothing buffered and a request at least as large as the buffer, the read goes straight to
  // the inner reader and skips a copy.
  if (pos_ == len_ && buf.size() >= buf_.size()) return inner_->read(buf);
  auto avail = HZ_TRY(fill_buf());
  std::size_t n = std::min(avail.size(), buf.size());
  std::memcpy(buf.data(), avail.data(), n);
  consume(n);
  return n;
}

IoResult<std::span<const std::uint8_t>> BufferedReader::fill_buf() {
  if (pos_ == len_) {
    // Resetting before the inner read means a failing read leaves no stale bytes marked as
    // available.
    pos_ = len_ = 0;
    len_ = HZ_TRY(inner_->read(buf_));
  }
  return std::span<const std::uint8_t>(buf_.data() + pos_, len_ - pos_);
}

BufferedWriter::BufferedWriter(std::unique_ptr<Writer> inner, std::size_t capacity)
    : inner_(std::move(inner)), capacity_(capacity) {}

IoResult<void> BufferedWriter::flush_buffer() {
  if (len_ > 0) {
    HZ_TRY(write_all(*inner_, std::span<const std::uint8_t>(buf_.get(), len_)));
    len_ = 0;
  }
  return {};
}

IoResult<std::size_t> BufferedWriter::write(std::span<const std::uint8_t> buf) {
  // Flushing first keeps bytes in order, so buffered bytes reach the inner writer before a large
  // write that goes through directly. For example, with capacity 8 and 5 bytes waiting, a 4-byte
  // write flushes the 5 and then buffers the 4.
  if (len_ + buf.size() > capacity_) HZ_TRY(flush_buffer());
  if (buf.size() >= capacity_) {
    HZ_TRY(write_all(*inner_, buf));
  } else if (!buf.empty()) {
    if (!buf_) buf_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
    std::memcpy(buf_.get() + len_, buf.data(), buf.size());
    len_ += buf.size();
  }
  // Counted whether the bytes went through directly or into the buffer.
  written_ += buf.size();
  return buf.size();
}

IoResult<void> BufferedWriter::flush() {
  HZ_TRY(flush_buffer());
  return inner_->flush();
}

}  // namespace hz
