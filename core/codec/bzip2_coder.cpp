/*
 * Wraps libbz2's decompress and compress streams as coders whose step takes spans and answers a
 * CoderStep: bytes consumed, bytes produced, a status, and libbz2's raw return code. Both coders
 * route each call through run, which points the bz_stream at the spans and reads the counts back
 * from what libbz2 left unused. ready_ records whether init set up a stream, so the destructors
 * end only a stream that exists.
 */
#include "codec/bzip2_coder.h"

#include <algorithm>

namespace hz::codec {

namespace {

// Maps a libbz2 failure code to a status; any code not named here, such as BZ_PARAM_ERROR or
// BZ_SEQUENCE_ERROR, becomes Failed.
CoderStatus failure_of(int rc) {
  switch (rc) {
    case BZ_DATA_ERROR:
    case BZ_DATA_ERROR_MAGIC:
      return CoderStatus::Damaged;
    case BZ_MEM_ERROR:
      return CoderStatus::NoMemory;
    default:
      return CoderStatus::Failed;
  }
}

template <class Call>
CoderStep run(bz_stream& s, std::span<const std::uint8_t> in, std::span<std::uint8_t> out, Call call) {
  // avail_in and avail_out are unsigned, so longer spans are fed only in part; the caller sees a
  // smaller consumed or produced and calls again.
  std::size_t in_len = std::min(in.size(), kMaxCoderSpan);
  std::size_t out_len = std::min(out.size(), kMaxCoderSpan);
  // libbz2 is never handed a null output, even with no room.
  char none = 0;
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  s.avail_in = unsigned(in_len);
  s.next_out = out_len > 0 ? reinterpret_cast<char*>(out.data()) : &none;
  s.avail_out = unsigned(out_len);
  int rc = call(s);
  // Counts come from how far the avail fields dropped: in_len 100 with avail_in left at 30 gives
  // consumed 70. The status starts as Ok, and step replaces it from the code.
  return CoderStep{in_len - s.avail_in, out_len - s.avail_out, CoderStatus::Ok, rc};
}

}  // namespace

Bzip2Decompressor::~Bzip2Decompressor() {
  if (ready_) BZ2_bzDecompressEnd(&s_);
}

CoderStep Bzip2Decompressor::init() {
  // Ending the stream before lets one decompressor decode stream after stream. Zeroing s_ leaves
  // the allocator fields null, so libbz2 uses its default allocators.
  if (ready_) BZ2_bzDecompressEnd(&s_);
  s_ = bz_stream{};
  int rc = BZ2_bzDecompressInit(&s_, 0, 0);
  ready_ = rc == BZ_OK;
  return CoderStep{0, 0, ready_ ? CoderStatus::Ok : failure_of(rc), rc};
}

CoderStep Bzip2Decompressor::step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  CoderStep s = run(s_, in, out, [](bz_stream& b) { return BZ2_bzDecompress(&b); });
  if (s.code == BZ_STREAM_END)
    s.status = CoderStatus::End;
  else if (s.code != BZ_OK)
    s.status = failure_of(int(s.code));
  return s;
}

Bzip2Compressor::~Bzip2Compressor() {
  if (ready_) BZ2_bzCompressEnd(&s_);
}

CoderStep Bzip2Compressor::init(int level, int work_factor) {
  int rc = BZ2_bzCompressInit(&s_, level, 0, work_factor);
  ready_ = rc == BZ_OK;
  return CoderStep{0, 0, ready_ ? CoderStatus::Ok : failure_of(rc), rc};
}

CoderStep Bzip2Compressor::step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode) {
  // Any mode that is neither Run nor Flush is treated as Finish.
  int action = mode == CodeMode::Run ? BZ_RUN : mode == CodeMode::Flush ? BZ_FLUSH : BZ_FINISH;
  CoderStep s = run(s_, in, out, [action](bz_stream& b) { return BZ2_bzCompress(&b, action); });
  switch (s.code) {
    case BZ_RUN_OK:  // also the answer once a flush is complete
      if (mode == CodeMode::Flush) s.status = CoderStatus::End;
      break;
    case BZ_FLUSH_OK:
    case BZ_FINISH_OK:
      break;
    case BZ_STREAM_END:
      s.status = CoderStatus::End;
      break;
    default:
      s.status = failure_of(int(s.code));
  }
  return s;
}

}  // namespace hz::codec
