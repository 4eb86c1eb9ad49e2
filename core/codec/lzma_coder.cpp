/*
 * Runs one call of liblzma's coder over a pair of buffers and reports how far it got, with
 * liblzma's return code turned into the codec's own status.
 */
#include "codec/lzma_coder.h"

namespace hz::codec {

namespace {

// Any code not listed here reports Failed.
CoderStatus status_of(lzma_ret rc) {
  switch (rc) {
    case LZMA_OK:
      return CoderStatus::Ok;
    case LZMA_STREAM_END:
      return CoderStatus::End;
    case LZMA_BUF_ERROR:
      return CoderStatus::Stuck;
    case LZMA_DATA_ERROR:
    case LZMA_FORMAT_ERROR:
      return CoderStatus::Damaged;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return CoderStatus::NoMemory;
    default:
      return CoderStatus::Failed;
  }
}

}  // namespace

CoderStep LzmaCoder::step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode) {
  s_.next_in = in.data();
  s_.avail_in = in.size();
  s_.next_out = out.data();
  s_.avail_out = out.size();
  lzma_action action = mode == CodeMode::Run ? LZMA_RUN : mode == CodeMode::Flush ? LZMA_FULL_FLUSH : LZMA_FINISH;
  lzma_ret rc = lzma_code(&s_, action);
  // Consumed and produced are what liblzma took off avail_in and avail_out; the raw code is kept
  // beside the status.
  return CoderStep{in.size() - s_.avail_in, out.size() - s_.avail_out, status_of(rc), rc};
}

}  // namespace hz::codec
