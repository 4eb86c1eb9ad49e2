// zlib's raw deflate streams (no zlib or gzip wrapper), window 15.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>

#include "codec/coder_step.h"

namespace hz::codec {

class Inflater {
 public:
  Inflater() = default;
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Sets the decoder up; Ok, or NoMemory / Failed with zlib's code.
  CoderStep init();
  bool ready() const { return ready_; }
  // Starts a new stream with the same settings.
  void reset() { inflateReset(&z_); }
  CoderStep step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

 private:
  z_stream z_{};
  bool ready_ = false;
};

class Deflater {
 public:
  Deflater() = default;
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Sets the encoder up at `level` (0..9) with memory level 8.
  CoderStep init(int level);
  bool ready() const { return ready_; }
  // Starts a new stream with the same settings; false when zlib refuses.
  bool reset() { return deflateReset(&z_) == Z_OK; }
  // End answers Finish once the stream is complete.
  CoderStep step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode);

 private:
  z_stream z_{};
  bool ready_ = false;
};

}  // namespace hz::codec
