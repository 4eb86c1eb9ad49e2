// The packed data of one RAR 2.9 entry as a bit stream, most significant bit
// first, read through a buffer from a Reader. Past the end of the data the
// stream reads as zero bits; how far it went past is counted, so that the
// decoder can tell a clean end from data that ran out.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "io/stream.h"

namespace hz::codec {

class Rar29Input {
 public:
  Rar29Input() : buf_(kBufSize + kPad) {}

  void reset(Reader* source) {
    source_ = source;
    pos_ = len_ = 0;
    bit_ = 0;
    eof_ = source == nullptr;
    consumed_ = total_ = 0;
    failure_.reset();
    if (eof_) std::memset(buf_.data(), 0, buf_.size());  // otherwise the first fill clears what it does not fill
  }

  // The next 16 bits, without moving.
  std::uint32_t peek16() {
    if (pos_ + 4 > len_) fill();
    std::uint32_t v = std::uint32_t(buf_[pos_]) << 24 | std::uint32_t(buf_[pos_ + 1]) << 16 |
                      std::uint32_t(buf_[pos_ + 2]) << 8 | buf_[pos_ + 3];
    return (v << bit_) >> 16;
  }
  void skip(unsigned n) {
    bit_ += n;
    pos_ += bit_ >> 3;
    bit_ &= 7;
  }
  // n (at most 16) bits as a number.
  std::uint32_t bits(unsigned n) {
    if (n == 0) return 0;
    std::uint32_t v = peek16() >> (16 - n);
    skip(n);
    return v;
  }
  void align() {
    if (bit_ != 0) skip(8 - bit_);
  }
  // One byte at a byte boundary (the PPMd range coder reads these).
  std::uint8_t byte() {
    if (pos_ + 4 > len_) fill();
    return buf_[pos_++];
  }

  // Bytes taken beyond the end of the data.
  std::uint64_t past_end() const {
    std::uint64_t at = consumed_ + pos_;
    return eof_ && at > total_ ? at - total_ : 0;
  }
  const std::optional<IoError>& failure() const { return failure_; }

 private:
  static constexpr std::size_t kBufSize = 64 * 1024;
  static constexpr std::size_t kPad = 8;

  // Makes at least kPad bytes readable from pos_ (zeros past the end).
  void fill() {
    if (eof_ && pos_ + kPad <= buf_.size()) return;  // the zeros are there already
    std::size_t keep = pos_ < len_ ? len_ - pos_ : 0;
    if (keep > 0) std::memmove(buf_.data(), buf_.data() + pos_, keep);
    consumed_ += pos_;
    pos_ = 0;
    len_ = keep;
    while (!eof_ && len_ < kBufSize) {
      auto n = source_->read(std::span(buf_).subspan(len_, kBufSize - len_));
      if (!n) {
        failure_ = std::move(n).error();
        eof_ = true;
      } else if (*n == 0) {
        eof_ = true;
      } else {
        len_ += *n;
      }
      if (eof_) total_ = consumed_ + len_;
    }
    std::memset(buf_.data() + len_, 0, buf_.size() - len_);
  }

  Reader* source_ = nullptr;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, len_ = 0;
  unsigned bit_ = 0;
  bool eof_ = true;
  std::uint64_t consumed_ = 0, total_ = 0;
  std::optional<IoError> failure_;
};

}  // namespace hz::codec
