// What the decoders that run ahead of their reader on other threads (bzip2
// streams and blocks, LZMA2 segments, xz blocks) may spend, whatever the
// machine.
#pragma once

#include <cstdint>

namespace hz::codec {

// The memory one decoder may hold beyond what decoding on the reading thread
// needs: worker states, input read ahead and output decoded ahead. It is
// fixed, not a share of the processors or of physical memory, so that a file
// that decodes to far more than it is (a few hundred bytes of bzip2 for a
// GiB of zeros) costs the same on any machine, and a preview stays near its
// own limit. 40 MiB keeps seven bzip2 blocks of the largest level in work
// (each about 6 MiB: the 3.4 MiB block state, up to 2 MiB of output and its
// input), about as fast as one block per processor on an eight-processor
// desktop, and leaves room for the reading thread's own decoder and
// buffers within 64 MiB.
inline constexpr std::uint64_t kDecodeAheadMemory = std::uint64_t{40} << 20;

// The processor count the decoders plan their threads by: the machine's, or
// the positive number in HZ_PROCESSORS when it is set (tests use it to run
// the decoders as on a larger machine).
unsigned decoder_processors();

}  // namespace hz::codec
