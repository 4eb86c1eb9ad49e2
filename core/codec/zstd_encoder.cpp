// Zstandard through a compression context with workers.
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>

#include "codec/stream_encoder_impl.h"

namespace hz::codec {
namespace {

// The library's switch values for long-distance matching.
constexpr int kSwitchEnable = 1;
constexpr int kSwitchDisable = 2;

IoError zstd_failure(std::size_t code) {
  if (ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation) return IoError::make(IoErrorKind::OutOfMemory, {});
  return IoError::make(IoErrorKind::Other, ZSTD_getErrorName(code));
}

class ZstdEncoder final : public CoderEncoder {
 public:
  explicit ZstdEncoder(std::unique_ptr<Writer> out) : CoderEncoder(std::move(out)) {}
  ~ZstdEncoder() override { ZSTD_freeCCtx(cx_); }

  IoResult<void> init(std::uint32_t level, std::uint32_t threads) {
    cx_ = ZSTD_createCCtx();
    if (!cx_) return unexpected(IoError::make(IoErrorKind::OutOfMemory, {}));
    HZ_TRY(set(ZSTD_c_compressionLevel, zstd_level_for(level)));
    HZ_TRY(set(ZSTD_c_nbWorkers, static_cast<int>(std::min<std::uint32_t>(threads, 1u << 30))));
    HZ_TRY(set(ZSTD_c_enableLongDistanceMatching, level >= 7 ? kSwitchEnable : kSwitchDisable));
    return {};
  }

 protected:
  IoResult<CodeStep> code(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode) override {
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    ZSTD_EndDirective end = mode == CodeMode::Run     ? ZSTD_e_continue
                            : mode == CodeMode::Flush ? ZSTD_e_flush
                                                      : ZSTD_e_end;
    std::size_t left = ZSTD_compressStream2(cx_, &ob, &ib, end);
    if (ZSTD_isError(left)) return unexpected(zstd_failure(left));
    return CodeStep{ib.pos, ob.pos, mode != CodeMode::Run && left == 0};
  }

 private:
  IoResult<void> set(ZSTD_cParameter p, int value) {
    std::size_t r = ZSTD_CCtx_setParameter(cx_, p, value);
    if (ZSTD_isError(r)) return unexpected(zstd_failure(r));
    return {};
  }

  ZSTD_CCtx* cx_ = nullptr;
};

}  // namespace

ArchiveResult<std::unique_ptr<StreamEncoder>> make_zstd_encoder(std::unique_ptr<Writer> out, std::uint32_t level,
                                                                std::uint32_t threads) {
  auto enc = std::make_unique<ZstdEncoder>(std::move(out));
  HZ_TRY_MAP(enc->init(level, threads), error_from_io);
  return std::unique_ptr<StreamEncoder>(std::move(enc));
}

}  // namespace hz::codec
