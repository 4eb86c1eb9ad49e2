// Compression of entry data for the writer: deflate (zlib, raw, window 15,
// memory level 8) and Zstandard.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zip/zip_error.h"

namespace hz::zip {

class Compressor {
 public:
  virtual ~Compressor() = default;
  // Compresses `in` (all of it), appending output to `out`. With `finish`
  // the stream is ended.
  virtual ZipResult<void> compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, bool finish) = 0;
  // Makes the compressor ready for the next entry's stream, keeping its
  // settings and its allocated state. `size_hint`, when known, is the
  // entry's expected size: it tunes the coder and is never written.
  virtual ZipResult<void> restart(std::optional<std::uint64_t> size_hint) = 0;
};

// Method 0 (a copy), 8 (deflate at `level`) or 93 (Zstandard at `level`,
// with `threads` workers when above 1).
ZipResult<std::unique_ptr<Compressor>> make_compressor(std::uint16_t method, int level, unsigned threads);

}  // namespace hz::zip
