// The two ways of the bzip2 decoder: one stream after another on the
// calling thread, and a file of many streams (as parallel compressors write
// it) decoded stream by stream on several threads.
#pragma once

#include <memory>

#include "io/stream.h"

namespace hz::codec {

// Decodes stream after stream on the calling thread.
std::unique_ptr<Reader> make_bzip2_single_decoder(std::unique_ptr<Reader> input);

// Splits the input where a stream seems to start and decodes the pieces on up
// to `threads` threads. A piece counts only when it decodes as exactly one
// whole stream; at the first piece that does not, the rest of the input goes
// to the single-threaded decoder, so bytes and failures are the same as
// there. An input without a second stream start within its first piece is
// decoded by the single-threaded decoder from the start.
std::unique_ptr<Reader> make_bzip2_streams_decoder(std::unique_ptr<Reader> input, unsigned threads);
// Whether a stream decoded on a worker thread has been handed out.
bool bzip2_streams_threaded(const Reader& decoder);

}  // namespace hz::codec
