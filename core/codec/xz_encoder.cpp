// xz through liblzma's multi-threaded stream encoder.
#include <lzma.h>

#include <algorithm>

#include "codec/lzma_coder.h"
#include "codec/stream_encoder_impl.h"

namespace hz::codec {

const char* lzma_failure_text(int ret) {
  switch (ret) {
    case LZMA_DATA_ERROR:
      return "lzma data error";
    case LZMA_OPTIONS_ERROR:
      return "invalid options";
    case LZMA_FORMAT_ERROR:
      return "stream/file format not recognized";
    case LZMA_MEMLIMIT_ERROR:
      return "memory limit reached";
    case LZMA_MEM_ERROR:
      return "can't allocate memory";
    case LZMA_PROG_ERROR:
      return "liblzma internal error";
    case LZMA_NO_CHECK:
      return "no integrity check was available";
    case LZMA_UNSUPPORTED_CHECK:
      return "liblzma not built with check support";
    default:
      return "liblzma internal error";
  }
}

namespace {

// How long one call waits for the workers before it returns with nothing
// moved, so that the caller can look at its cancel flag in between.
constexpr std::uint32_t kWaitSliceMs = 50;

class XzEncoder final : public CoderEncoder {
 public:
  explicit XzEncoder(std::unique_ptr<Writer> out) : CoderEncoder(std::move(out)) {}

  lzma_ret init(std::uint32_t level, std::uint32_t threads) {
    lzma_mt mt{};
    mt.flags = 0;
    mt.threads = threads;
    mt.block_size = 0;  // the preset's own
    mt.timeout = kWaitSliceMs;
    mt.preset = level;
    mt.filters = nullptr;
    mt.check = LZMA_CHECK_CRC64;
    return s_.start_xz_encoder_mt(mt);
  }

 protected:
  IoResult<CodeStep> code(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode) override {
    CoderStep s = s_.step(in, out, mode);
    if (s.status != CoderStatus::Ok && s.status != CoderStatus::End)
      return unexpected(encoder_failure(lzma_failure_text(int(s.code))));
    // liblzma answers a second call in a row that moves nothing with a
    // buffer error, unless the call before it ran out of time: so a step
    // that moved nothing and is not refused is a wait slice that ended.
    const bool waited = s.status == CoderStatus::Ok && !s.moved();
    return CodeStep{s.consumed, s.produced, s.status == CoderStatus::End, waited};
  }

 private:
  LzmaCoder s_;
};

}  // namespace

EncoderSetupResult<std::unique_ptr<StreamEncoder>> make_xz_encoder(std::unique_ptr<Writer> out, std::uint32_t level,
                                                                   std::uint32_t threads) {
  auto enc = std::make_unique<XzEncoder>(std::move(out));
  lzma_ret ret = enc->init(level, threads);
  if (ret != LZMA_OK) return unexpected(EncoderSetupError::refused(lzma_failure_text(ret)));
  return std::unique_ptr<StreamEncoder>(std::move(enc));
}

}  // namespace hz::codec
