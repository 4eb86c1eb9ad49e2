// LZMA2 decoding on several threads.
//
// An LZMA2 stream that resets its dictionary at chunk boundaries (as
// multi-threaded encoders write it between their blocks) can be cut there:
// each piece from one reset to the next depends on nothing before it. The
// chunk headers alone say where the resets are and how large each chunk is,
// so the stream is cut into segments without decoding; the segments are
// decoded on worker threads, each as a stream of its own, and handed out in
// order, each as soon as its worker has decoded it (the segment in front
// while it is being decoded).
//
// The single-threaded decoder stays in charge of everything else: a stream
// without a reset past its first stretch, a damaged or cut-short one, an input
// that fails. From the first segment that does not decode as a whole, or
// from where the headers stop making sense, the rest of the stream goes to
// it, starting there (always at a dictionary reset, where it starts exactly
// as it would have reached that point) and passing over what the worker
// handed out of that segment already, which it decodes the same. The bytes
// and the failure are therefore the same as on one thread. A cancel from the
// input ends reading at once.
//
//   auto reader = HZ_TRY(codec::make_lzma2_decoder(std::move(packed), {dict, out_size},
//       [&](std::unique_ptr<Reader> in) { return make_single_decoder(std::move(in)); }));
//
// Memory: at most threads + 1 segments are read ahead and in work, and no
// more of them than kLzmaDecodeAheadMemory holds (packed bytes, output and
// dictionary); a segment larger than that alone is left to the
// single-threaded decoder. A stream that does not reset within four
// dictionary sizes or 64 MiB (whichever is larger) goes on from there on the
// single-threaded decoder, as does one larger than its stated output size.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "io/stream.h"

namespace hz::codec {

struct Lzma2DecodeSettings {
  std::uint32_t dict_size = 0;          // the dictionary the single-threaded decoder has
  std::uint64_t out_size = UINT64_MAX;  // the most the stream is read for
  unsigned threads = 0;                 // 0: one per processor; 1: the single-threaded decoder alone
};

namespace lzma2_detail {

struct Handover;
// A reader that gives nothing until the segment decoder hands it the stream
// from a segment start on, and the handle for that.
std::pair<std::unique_ptr<Reader>, std::shared_ptr<Handover>> make_handover();
std::unique_ptr<Reader> make_segments_decoder(std::unique_ptr<Reader> input, const Lzma2DecodeSettings& settings,
                                              std::shared_ptr<Handover> handover, std::unique_ptr<Reader> single);

}  // namespace lzma2_detail

// `make_single(reader)` builds the single-threaded LZMA2 decoder over a reader
// of the stream; it is called once, here, and its failure is answered as is.
template <class MakeSingle>
auto make_lzma2_decoder(std::unique_ptr<Reader> input, const Lzma2DecodeSettings& settings, MakeSingle make_single)
    -> decltype(make_single(std::unique_ptr<Reader>{})) {
  auto [single_input, handover] = lzma2_detail::make_handover();
  auto single = make_single(std::move(single_input));
  if (!single) return single;
  return lzma2_detail::make_segments_decoder(std::move(input), settings, std::move(handover), std::move(*single));
}

// Whether the decoder has handed out all of a segment decoded on a worker
// thread.
bool lzma2_decoder_is_parallel(const Reader& decoder);
// Segments decoded on worker threads and handed out in full, by every
// decoder of the process so far (for tests, which see the decoder only
// through others).
std::uint64_t lzma2_parallel_segments();

}  // namespace hz::codec
