// bzip2 decoding with the blocks of a stream decoded on several threads.
#pragma once

#include <cstdint>
#include <memory>

#include "io/stream.h"

namespace hz::codec {

// Decodes the input (streams one after another) with its blocks decoded on
// up to `threads` threads, joined in order. Blocks are found by their magic
// at any bit offset; a seeming block is taken only when it decodes as
// exactly one block ending at the next magic, its CRC checked. Whatever is
// not such a block is decoded as the single-threaded decoder does, so the
// bytes handed out and the failures are those of make_bzip2_single_decoder.
std::unique_ptr<Reader> make_bzip2_blocks_decoder(std::unique_ptr<Reader> input, unsigned threads);

struct Bzip2BlockCounts {
  std::uint64_t from_workers = 0;  // blocks decoded on a worker thread and handed out
  std::uint64_t on_caller = 0;     // blocks decoded on the reading thread (seeming block starts inside data,
                                   // blocks too large for a worker, damage)
};
// The counts of a decoder made by make_bzip2_blocks_decoder (zero for any
// other reader).
Bzip2BlockCounts bzip2_block_counts(const Reader& decoder);

}  // namespace hz::codec
