// The range decoder RAR 2.9 puts under its PPMd model: a carry-less coder
// that keeps the low end of the range (unlike 7z's, which keeps only the
// code's distance from it). It reads bytes from the entry's bit stream at a
// byte boundary. A damaged model can hand it totals it cannot divide by:
// that marks it bad (the decoder checks after every symbol), never a
// division by zero or an endless renormalisation.
#pragma once

#include <cstdint>

#include "codec/rar29_input.h"

namespace hz::codec {

class Rar29RangeDecoder {
 public:
  void start(Rar29Input& in) {
    in_ = &in;
    low_ = code_ = 0;
    range_ = 0xFFFFFFFF;
    bad_ = false;
    for (int i = 0; i < 4; ++i) code_ = code_ << 8 | in.byte();
  }
  // Carries on over another entry's data (a solid stream that stays in PPMd).
  void attach(Rar29Input& in) { in_ = &in; }

  std::uint32_t threshold(std::uint32_t total) {
    if (total == 0 || range_ / total == 0) {
      bad_ = true;
      range_ = 1u << 24;
      return 0;
    }
    range_ /= total;
    return (code_ - low_) / range_;
  }
  void decode(std::uint32_t start, std::uint32_t size) {
    low_ += start * range_;
    range_ *= size;
    normalize();
  }
  unsigned decode_bit(std::uint32_t size0, std::uint32_t total) {
    if (threshold(total) < size0) {
      decode(0, size0);
      return 0;
    }
    decode(size0, total - size0);
    return 1;
  }
  bool bad() const { return bad_; }

 private:
  static constexpr std::uint32_t kTop = 1u << 24;
  static constexpr std::uint32_t kBottom = 1u << 15;

  void normalize() {
    if (range_ == 0) {
      bad_ = true;
      range_ = kTop;
    }
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBottom) return;
        range_ = (0 - low_) & (kBottom - 1);
        if (range_ == 0) {  // cannot happen from a sound state
          bad_ = true;
          range_ = kTop;
          return;
        }
      }
      code_ = code_ << 8 | in_->byte();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

  Rar29Input* in_ = nullptr;
  std::uint32_t low_ = 0, code_ = 0, range_ = 0xFFFFFFFF;
  bool bad_ = false;
};

}  // namespace hz::codec
