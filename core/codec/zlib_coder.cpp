/*
 * Wraps zlib's inflate and deflate for raw streams, turning each call's byte counts and return
 * code into a CoderStep.
 */
#include "codec/zlib_coder.h"

#include <algorithm>

namespace hz::codec {

namespace {

CoderStatus status_of(int rc) {
  switch (rc) {
    case Z_OK:
      return CoderStatus::Ok;
    case Z_STREAM_END:
      return CoderStatus::End;
    case Z_BUF_ERROR:
      return CoderStatus::Stuck;
    case Z_DATA_ERROR:
    case Z_NEED_DICT:
      return CoderStatus::Damaged;
    case Z_MEM_ERROR:
      return CoderStatus::NoMemory;
    default:
      return CoderStatus::Failed;
  }
}

template <class Call>
CoderStep run(z_stream& z, std::span<const std::uint8_t> in, std::span<std::uint8_t> out, Call call) {
  // Lengths are capped at kMaxCoderSpan before the uInt casts; bytes past the cap are left for a
  // later step.
  std::size_t in_len = std::min(in.size(), kMaxCoderSpan);
  std::size_t out_len = std::min(out.size(), kMaxCoderSpan);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in_len);
  z.next_out = out.data();
  z.avail_out = uInt(out_len);
  int rc = call(z);
  // The counts come from what zlib left over: for example, 100 bytes offered with avail_in 40
  // afterwards gives consumed 60.
  return CoderStep{in_len - z.avail_in, out_len - z.avail_out, status_of(rc), rc};
}

}  // namespace

Inflater::~Inflater() {
  if (ready_) inflateEnd(&z_);
}

CoderStep Inflater::init() {
  // A negative window size selects raw deflate, which has no header or trailer.
  int rc = inflateInit2(&z_, -MAX_WBITS);
  ready_ = rc == Z_OK;
  return CoderStep{0, 0, status_of(rc), rc};
}

CoderStep Inflater::step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  return run(z_, in, out, [](z_stream& z) { return inflate(&z, Z_NO_FLUSH); });
}

Deflater::~Deflater() {
  if (ready_) deflateEnd(&z_);
}

CoderStep Deflater::init(int level) {
  int rc = deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  ready_ = rc == Z_OK;
  return CoderStep{0, 0, status_of(rc), rc};
}

CoderStep Deflater::step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode) {
  // Flush maps to Z_SYNC_FLUSH, which ends output on a byte boundary and keeps the stream open;
  // Finish writes the final block.
  int flush = mode == CodeMode::Run ? Z_NO_FLUSH : mode == CodeMode::Flush ? Z_SYNC_FLUSH : Z_FINISH;
  return run(z_, in, out, [flush](z_stream& z) { return deflate(&z, flush); });
}

}  // namespace hz::codec
