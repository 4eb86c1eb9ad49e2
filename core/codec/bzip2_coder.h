// libbz2's streams: one stream per coder.
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <span>

#include "codec/coder_step.h"

namespace hz::codec {

class Bzip2Decompressor {
 public:
  Bzip2Decompressor() = default;
  ~Bzip2Decompressor();
  Bzip2Decompressor(const Bzip2Decompressor&) = delete;
  Bzip2Decompressor& operator=(const Bzip2Decompressor&) = delete;

  // Sets up a new stream, ending the one before if any.
  CoderStep init();
  bool ready() const { return ready_; }
  // End answers the end of the stream. With no room for output, a step
  // decodes up to where output would begin: for a block, through its last
  // bit, so what it consumed tells where the block's data ends.
  CoderStep step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

 private:
  bz_stream s_{};
  bool ready_ = false;
};

class Bzip2Compressor {
 public:
  Bzip2Compressor() = default;
  ~Bzip2Compressor();
  Bzip2Compressor(const Bzip2Compressor&) = delete;
  Bzip2Compressor& operator=(const Bzip2Compressor&) = delete;

  // Blocks of level x 100,000 bytes; `work_factor` as libbz2 takes it.
  CoderStep init(int level, int work_factor);
  // End answers Flush and Finish once they are complete.
  CoderStep step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode);

 private:
  bz_stream s_{};
  bool ready_ = false;
};

}  // namespace hz::codec
