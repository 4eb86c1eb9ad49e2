/*
 * Adapts libzstd's streaming decompression and compression contexts to CoderStep. Each step wraps
 * the spans in the library's in and out buffers and reads the positions back as the consumed and
 * produced counts. An error result becomes NoMemory or Damaged. Settings go in through
 * setParameter calls, and restart resets only the session, so the parameters carry over to the
 * next frame.
 */
#include "codec/zstd_coder.h"

#define ZSTD_STATIC_LINKING_ONLY  // the size hint parameter
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <utility>

namespace hz::codec {

namespace {

// Every library error other than a failed allocation counts as Damaged, and the raw code is kept
// for zstd_error_name.
CoderStep failure(std::size_t rc, std::size_t consumed, std::size_t produced) {
  CoderStatus status =
      ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation ? CoderStatus::NoMemory : CoderStatus::Damaged;
  return CoderStep{consumed, produced, status, static_cast<long long>(rc)};
}

}  // namespace

const char* zstd_error_name(long long code) { return ZSTD_getErrorName(static_cast<std::size_t>(code)); }
const char* zstd_corruption_text() { return ZSTD_getErrorString(ZSTD_error_corruption_detected); }
std::size_t zstd_input_block() { return ZSTD_DStreamInSize(); }

ZstdDecompressor::ZstdDecompressor() : d_(ZSTD_createDCtx()) {}
ZstdDecompressor::~ZstdDecompressor() { ZSTD_freeDCtx(d_); }

void ZstdDecompressor::allow_window_log(int log) { ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, log); }

CoderStep ZstdDecompressor::step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  ZSTD_inBuffer zin{in.data(), in.size(), 0};
  ZSTD_outBuffer zout{out.data(), out.size(), 0};
  std::size_t rc = ZSTD_decompressStream(d_, &zout, &zin);
  if (ZSTD_isError(rc)) return failure(rc, zin.pos, zout.pos);
  // 0 means a frame has been decoded and flushed completely.
  return CoderStep{zin.pos, zout.pos, rc == 0 ? CoderStatus::End : CoderStatus::Ok, static_cast<long long>(rc)};
}

ZstdCompressor::ZstdCompressor() : c_(ZSTD_createCCtx()) {}
ZstdCompressor::~ZstdCompressor() { ZSTD_freeCCtx(c_); }

bool ZstdCompressor::set_level(int level, bool checksum) {
  return !ZSTD_isError(ZSTD_CCtx_setParameter(c_, ZSTD_c_compressionLevel, level)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(c_, ZSTD_c_checksumFlag, checksum ? 1 : 0));
}

void ZstdCompressor::wish_workers(unsigned threads) {
  // A count of 0 or 1 leaves the parameter alone; a refused count is ignored.
  if (threads > 1) ZSTD_CCtx_setParameter(c_, ZSTD_c_nbWorkers, int(threads));
}

CoderStep ZstdCompressor::set_stream(int level, unsigned workers, bool long_matching) {
  // The library's switch values for long-distance matching.
  constexpr int kEnable = 1;
  constexpr int kDisable = 2;
  // The settings are applied in order, and the first one refused returns at once, leaving the rest
  // unset. Workers are capped at 2^30 so that the cast to int stays positive.
  const std::pair<ZSTD_cParameter, int> settings[] = {
      {ZSTD_c_compressionLevel, level},
      {ZSTD_c_nbWorkers, static_cast<int>(std::min(workers, 1u << 30))},
      {ZSTD_c_enableLongDistanceMatching, long_matching ? kEnable : kDisable}};
  for (const auto& [param, value] : settings) {
    std::size_t rc = ZSTD_CCtx_setParameter(c_, param, value);
    if (ZSTD_isError(rc)) return failure(rc, 0, 0);
  }
  return {};
}

CoderStep ZstdCompressor::restart(std::optional<std::uint64_t> size_hint) {
  std::size_t rc = ZSTD_CCtx_reset(c_, ZSTD_reset_session_only);
  if (ZSTD_isError(rc)) return failure(rc, 0, 0);
  // The hint is an int; 0 means none. Larger inputs need no hint.
  int hint = size_hint && *size_hint > 0 && *size_hint < (1u << 30) ? int(*size_hint) : 0;
  ZSTD_CCtx_setParameter(c_, ZSTD_c_srcSizeHint, hint);
  return {};
}

CoderStep ZstdCompressor::step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode) {
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  // Flush maps to ZSTD_e_flush; Finish maps to ZSTD_e_end, which closes the frame.
  ZSTD_EndDirective end = mode == CodeMode::Run ? ZSTD_e_continue : mode == CodeMode::Flush ? ZSTD_e_flush : ZSTD_e_end;
  std::size_t left = ZSTD_compressStream2(c_, &ob, &ib, end);
  if (ZSTD_isError(left)) return failure(left, ib.pos, ob.pos);
  // In Run mode the returned count never marks completion; with Flush or Finish, 0 left to flush
  // gives End.
  bool done = mode != CodeMode::Run && left == 0;
  return CoderStep{ib.pos, ob.pos, done ? CoderStatus::End : CoderStatus::Ok, static_cast<long long>(left)};
}

}  // namespace hz::codec
