// One gzip member: a fixed 10-byte header, raw deflate, CRC-32 and length.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "codec/crc32.h"
#include "codec/stream_encoder_impl.h"
#include "codec/zlib_coder.h"

namespace hz::codec {
namespace {

// Stores v as four little-endian bytes, lowest first: 0x12345678 becomes 78 56 34 12, the order
// the gzip trailer uses.
void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class GzipEncoder final : public CoderEncoder {
 public:
  GzipEncoder(std::unique_ptr<Writer> out, std::uint32_t level) : CoderEncoder(std::move(out)) {
    // No name, no comment, time 0, operating system "unknown" (255). The
    // extra flags say "best" (2) at level 9 and "fastest" (4) at level 1.
    std::uint8_t header[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0xFF};
    header[8] = level == 9 ? 2 : level == 1 ? 4 : 0;
    put_prefix(header);
  }

  // Fails only when the deflater cannot be set up; make_gzip_encoder answers that failure as out
  // of memory.
  bool init(std::uint32_t level) { return !z_.init(static_cast<int>(level)).failed(); }

 protected:
  IoResult<CodeStep> code(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode) override {
    CodeStep step;
    if (!ended_) {
      // The output a step is measured against is capped at kMaxCoderSpan, so a flush counts as
      // done only when the step produced less than that cap; output filled up to the cap is asked
      // for again.
      std::size_t out_len = std::min(out.size(), kMaxCoderSpan);
      CoderStep s = z_.step(in, out, mode);
      if (s.code == Z_STREAM_ERROR) return unexpected(encoder_failure("deflate stream error"));
      step.consumed = s.consumed;
      step.produced = s.produced;
      if (step.consumed != 0) {
        // Only the bytes deflate consumed go into the CRC and the length, since the rest of in is
        // offered again on the next call.
        crc_ = crc32_update(crc_, in.first(step.consumed));
        size_ += static_cast<std::uint32_t>(step.consumed);
      }
      if (mode == CodeMode::Flush) step.done = step.produced < out_len;
      // Until deflate reports its end under Finish, no trailer is written and the call returns the
      // deflate step alone.
      if (mode != CodeMode::Finish || s.status != CoderStatus::End) return step;
      ended_ = true;
      put_le32(trailer_, crc_);
      put_le32(trailer_ + 4, size_);
    }
    if (mode == CodeMode::Finish) {
      // The 8-byte trailer may span calls: with 3 bytes of room left, 3 go out now, trailer_pos_
      // becomes 3, and the next call copies the other 5.
      std::size_t n = std::min(out.size() - step.produced, sizeof trailer_ - trailer_pos_);
      std::memcpy(out.data() + step.produced, trailer_ + trailer_pos_, n);
      trailer_pos_ += n;
      step.produced += n;
    }
    // Once deflate has ended, done holds only after all eight trailer bytes are out.
    step.done = trailer_pos_ == sizeof trailer_;
    return step;
  }

 private:
  Deflater z_;
  bool ended_ = false;
  std::uint32_t crc_ = 0;
  std::uint32_t size_ = 0;  // input length modulo 2^32
  std::uint8_t trailer_[8] = {};
  std::size_t trailer_pos_ = 0;
};

}  // namespace

EncoderSetupResult<std::unique_ptr<StreamEncoder>> make_gzip_encoder(std::unique_ptr<Writer> out, std::uint32_t level) {
  auto enc = std::make_unique<GzipEncoder>(std::move(out), level);
  if (!enc->init(level)) return unexpected(EncoderSetupError::from_io(IoError::make(IoErrorKind::OutOfMemory, {})));
  return std::unique_ptr<StreamEncoder>(std::move(enc));
}

}  // namespace hz::codec
