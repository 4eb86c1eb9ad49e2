// liblzma's coders behind one stream: raw filter chains (decoding and
// encoding), .xz (one or many
// threads), the automatic .xz/.lzma decoder and the threaded .xz encoder.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <span>

#include "codec/coder_step.h"

namespace hz::codec {

class LzmaCoder {
 public:
  LzmaCoder() = default;
  ~LzmaCoder() { lzma_end(&s_); }
  LzmaCoder(const LzmaCoder&) = delete;
  LzmaCoder& operator=(const LzmaCoder&) = delete;

  // Each start answers liblzma's own code (LZMA_OK when set up).
  lzma_ret start_raw_decoder(const lzma_filter* filters) { return lzma_raw_decoder(&s_, filters); }
  lzma_ret start_raw_encoder(const lzma_filter* filters) { return lzma_raw_encoder(&s_, filters); }
  lzma_ret start_xz_decoder(std::uint32_t flags) { return lzma_stream_decoder(&s_, UINT64_MAX, flags); }
  lzma_ret start_auto_decoder(std::uint32_t flags) { return lzma_auto_decoder(&s_, UINT64_MAX, flags); }
  lzma_ret start_xz_decoder_mt(const lzma_mt& mt) { return lzma_stream_decoder_mt(&s_, &mt); }
  lzma_ret start_xz_encoder_mt(const lzma_mt& mt) { return lzma_stream_encoder_mt(&s_, &mt); }

  // Run goes on; Flush is a full flush; Finish tells a decoder that its
  // input has ended. End answers the end of the stream.
  CoderStep step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode);

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
};

}  // namespace hz::codec
