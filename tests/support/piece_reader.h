// A reader for the tests that hands out its bytes in small pieces and can
// fail on cue: the way every reader here is fed its input 1–3 bytes at a
// time, and the stand-in for a source that breaks.
//
//   PieceReader(data, 700)                      reads of at most 700 bytes
//   PieceReader(data, Pieces::cycling(3))       reads of 1, 2, 3, 1, 2, 3, ... bytes
//   PieceReader(data, 700, 5000, failure)       fails once 5000 bytes are out
//   failing_reader(data, failure)               all at once, then fails at the end
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "io/stream.h"

namespace hz::test {

// How large each read is.
struct Pieces {
  Pieces(std::size_t largest) : largest(largest) {}  // NOLINT: a plain size reads as "at most"
  // 1, 2, ..., n bytes in turn.
  static Pieces cycling(std::size_t n) {
    Pieces p(SIZE_MAX);
    p.cycle = n;
    return p;
  }
  std::size_t largest;
  std::size_t cycle = 0;
};

// Hands out its bytes in reads no larger than its pieces. Once `fail_at`
// bytes are out, every read answers `failure` (each after the first is
// counted in reads_after_failure); before that, the end reads as 0.
class PieceReader final : public Reader {
 public:
  PieceReader(std::vector<std::uint8_t> data, Pieces pieces, std::size_t fail_at = SIZE_MAX,
              IoError failure = IoError::cancelled())
      : data_(std::move(data)), pieces_(pieces), fail_at_(fail_at), failure_(std::move(failure)) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (failed_) ++reads_after_failure;
    if (pos_ >= fail_at_) {
      failed_ = true;
      return unexpected(failure_);
    }
    std::size_t piece = pieces_.cycle != 0 ? 1 + turn_++ % pieces_.cycle : pieces_.largest;
    std::size_t n = std::min({buf.size(), piece, data_.size() - pos_, fail_at_ - pos_});
    if (n > 0) std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  int reads_after_failure = 0;

 private:
  std::vector<std::uint8_t> data_;
  Pieces pieces_;
  std::size_t fail_at_;
  IoError failure_;
  std::size_t pos_ = 0;
  std::size_t turn_ = 0;
  bool failed_ = false;
};

// Hands out `data` as fast as asked, then fails with `failure` instead of
// reporting the end.
inline std::unique_ptr<PieceReader> failing_reader(std::vector<std::uint8_t> data, IoError failure) {
  std::size_t end = data.size();
  return std::make_unique<PieceReader>(std::move(data), SIZE_MAX, end, std::move(failure));
}

}  // namespace hz::test
