// libzstd's streaming contexts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "codec/coder_step.h"

typedef struct ZSTD_DCtx_s ZSTD_DCtx;
typedef struct ZSTD_CCtx_s ZSTD_CCtx;

namespace hz::codec {

// A Failed or Damaged step keeps libzstd's error code in `code`; its name.
const char* zstd_error_name(long long code);
// The library's text for damaged data.
const char* zstd_corruption_text();
// The input size the library suggests for one decoding call.
std::size_t zstd_input_block();

class ZstdDecompressor {
 public:
  ZstdDecompressor();
  ~ZstdDecompressor();
  ZstdDecompressor(const ZstdDecompressor&) = delete;
  ZstdDecompressor& operator=(const ZstdDecompressor&) = delete;

  // False when the context could not be made.
  bool ready() const { return d_ != nullptr; }
  // Accepts frames whose window needs up to 2^log bytes.
  void allow_window_log(int log);
  // Frames one after another decode as one stream. End answers a step that
  // completed a frame (and flushed it); Damaged keeps the error code.
  CoderStep step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

 private:
  ZSTD_DCtx* d_;
};

class ZstdCompressor {
 public:
  ZstdCompressor();
  ~ZstdCompressor();
  ZstdCompressor(const ZstdCompressor&) = delete;
  ZstdCompressor& operator=(const ZstdCompressor&) = delete;

  bool ready() const { return c_ != nullptr; }
  // Library level, frame checksum; false when refused.
  bool set_level(int level, bool checksum);
  // Workers are a wish: a library built without them refuses, and then the
  // one thread does the work.
  void wish_workers(unsigned threads);
  // The settings of a stream of its own: library level, exactly `workers`
  // workers (0: none, on the caller's thread) and long-distance matching on
  // or off. Failed with the error code of the first one refused.
  CoderStep set_stream(int level, unsigned workers, bool long_matching);
  // A new frame with the same settings and tables. `size_hint`, when known,
  // is the input's expected size: it tunes the coder and is never written.
  // Failed with the error code when refused.
  CoderStep restart(std::optional<std::uint64_t> size_hint);
  // End answers Flush and Finish once everything is out.
  CoderStep step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode);

 private:
  ZSTD_CCtx* c_;
};

}  // namespace hz::codec
