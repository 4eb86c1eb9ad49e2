// bzip2 decoder of several streams.
#pragma once

#include <memory>

#include "io/stream.h"

namespace hz::codec {

// Streams one after another decode as one. The streams of a file of several,
// and the blocks of a stream, are decoded on up to `threads` threads (0: one
// per processor; 1: the single-threaded decoder), output in order, with the
// bytes and failures of the single-threaded decoder.
std::unique_ptr<Reader> make_bzip2_decoder(std::unique_ptr<Reader> input, unsigned threads = 0);
// Whether the decoder has handed out streams or blocks decoded on other
// threads (for tests).
bool bzip2_decoder_is_threaded(const Reader& decoder);

}  // namespace hz::codec
