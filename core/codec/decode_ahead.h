// What the decoders that run ahead of their reader on other threads (bzip2
// streams and blocks, LZMA2 segments, xz blocks) may spend, whatever the
// machine. A call that must stay within a bound of its own (a preview) asks
// them for one thread instead, which decodes nothing ahead.
#pragma once

#include <cstdint>

namespace hz::codec {

// The memory a bzip2 decoder may hold beyond what decoding on the reading
// thread needs: worker states, input read ahead and output decoded ahead. It
// is fixed, not a share of the processors or of physical memory, so that a
// file that decodes to far more than it is (a few hundred bytes of bzip2 for
// a GiB of zeros) costs the same on any machine. Each piece is charged for
// its stream's own level: 40 MiB keeps nine streams of level 5 in work as
// pbzip2 -5 writes them (about 4.4 MiB each: the 2 MiB block state, up to
// 2 MiB of output and its input), one per processor and one handed out on
// an eight-processor desktop, or six blocks of level 9 (about 6 MiB each),
// and leaves room for the reading thread's own decoder and buffers within
// 64 MiB. Pieces that decode to more than 2 MiB are decoded on the reading
// thread, which streams them.
inline constexpr std::uint64_t kBzip2DecodeAheadMemory = std::uint64_t{40} << 20;

// The same for LZMA2 segments between dictionary resets. Their pieces are
// much larger, and a worker must hold a piece's whole output until it is
// handed out: a segment 7-Zip writes on several threads at its usual levels
// decodes to four dictionaries (64 MiB at a 16 MiB dictionary), and its
// worker also holds that dictionary and up to about half as much packed
// input again. Nine such segments, eight in work and the one being handed
// out, come to 9 x (64 + 16 + 32) MiB, about 1 GiB. Past the budget the
// decoder runs fewer segments at once, down to none ahead; it is no limit on
// decoding itself.
inline constexpr std::uint64_t kLzmaDecodeAheadMemory = std::uint64_t{1} << 30;

// The same for the blocks of threaded xz (liblzma's threading limit). xz on
// several threads cuts blocks of three dictionaries (24 MiB at its default
// preset), and a worker holds about a block's output and its dictionary, so
// 256 MiB keeps eight of them in work; larger blocks run fewer at once.
inline constexpr std::uint64_t kXzDecodeAheadMemory = std::uint64_t{256} << 20;

// The processor count the decoders plan their threads by: the machine's, or
// the positive number in HZ_PROCESSORS when it is set (tests use it to run
// the decoders as on a larger machine).
unsigned decoder_processors();

}  // namespace hz::codec
