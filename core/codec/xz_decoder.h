// xz (and legacy .lzma) decoder through liblzma's automatic decoder.
#pragma once

#include <memory>

#include "io/stream.h"

namespace hz::codec {

// No memory limit; several .xz streams one after another decode as one.
// A .xz file's blocks are decoded on up to `threads` threads (0: one per
// processor; 1: the single-threaded decoder), output in order.
std::unique_ptr<Reader> make_xz_decoder(std::unique_ptr<Reader> input, unsigned threads = 0);
// Whether the decoder has started on the threaded path (for tests).
bool xz_decoder_is_threaded(const Reader& decoder);

}  // namespace hz::codec
