// liblzma's raw LZMA2 encoder, driven over spans: one stream on one thread,
// put into whatever space its sink offers.
//
//   auto enc = RawLzma2Encoder::create(preset);
//   enc->run(input, false, sink);  // as often as input arrives
//   enc->run({}, true, sink);      // the rest, then the end marker
//
// The bytes made depend only on the preset and the whole input, never on how
// the input is cut into calls or on the sink's space.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <memory>
#include <span>

#include "codec/lzma_coder.h"
#include "io/stream.h"

namespace hz::codec {

// The xz preset's LZMA options (0..9, higher is taken as 9) with the literal
// and position bits fixed at lc 3, lp 0, pb 2.
IoResult<lzma_options_lzma> lzma2_preset_options(std::uint32_t preset);

// An io failure for a liblzma return code of the LZMA2 encoder.
IoError lzma2_encoder_failure(lzma_ret ret);

// Where the encoder puts its output.
class Lzma2Sink {
 public:
  virtual ~Lzma2Sink() = default;
  // Room for the next output; never empty.
  virtual IoResult<std::span<std::uint8_t>> space() = 0;
  // The first `n` bytes of the last space() now hold output.
  virtual IoResult<void> filled(std::size_t n) = 0;
};

class RawLzma2Encoder {
 public:
  static IoResult<std::unique_ptr<RawLzma2Encoder>> create(std::uint32_t preset);
  // The memory one encoder at `preset` takes, as liblzma states it.
  static std::uint64_t memory_usage(std::uint32_t preset);
  ~RawLzma2Encoder();
  RawLzma2Encoder(const RawLzma2Encoder&) = delete;
  RawLzma2Encoder& operator=(const RawLzma2Encoder&) = delete;

  // Takes all of `in`. Without `finish`, output the coder holds back for
  // later input stays inside; with it, the stream is completed, end marker
  // included, and the encoder takes nothing more.
  IoResult<void> run(std::span<const std::uint8_t> in, bool finish, Lzma2Sink& sink);

 private:
  RawLzma2Encoder() = default;
  LzmaCoder coder_;
};

}  // namespace hz::codec
