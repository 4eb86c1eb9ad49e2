// Zstandard through a compression context with workers.
#include "codec/stream_encoder_impl.h"
#include "codec/zstd_coder.h"

namespace hz::codec {
namespace {

// Maps a failed coder step to an io failure. A NoMemory status becomes OutOfMemory with no
// message, and any other failure becomes Other carrying the library's error name for the step's
// code.
IoError zstd_failure(const CoderStep& s) {
  if (s.status == CoderStatus::NoMemory) return IoError::make(IoErrorKind::OutOfMemory, {});
  return IoError::make(IoErrorKind::Other, zstd_error_name(s.code));
}

class ZstdEncoder final : public CoderEncoder {
 public:
  explicit ZstdEncoder(std::unique_ptr<Writer> out) : CoderEncoder(std::move(out)) {}

  // Must run before any code() call. A context that could not be created is reported as
  // OutOfMemory before any settings are applied.
  IoResult<void> init(int library_level, std::uint32_t threads, bool long_distance) {
    if (!z_.ready()) return unexpected(IoError::make(IoErrorKind::OutOfMemory, {}));
    CoderStep s = z_.set_stream(library_level, threads, long_distance);
    if (s.failed()) return unexpected(zstd_failure(s));
    return {};
  }

 protected:
  IoResult<CodeStep> code(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode) override {
    CoderStep s = z_.step(in, out, mode);
    if (s.failed()) return unexpected(zstd_failure(s));
    // The end flag is true only when the coder reports End.
    return CodeStep{s.consumed, s.produced, s.status == CoderStatus::End};
  }

 private:
  ZstdCompressor z_;
};

}  // namespace

EncoderSetupResult<std::unique_ptr<StreamEncoder>> make_zstd_encoder(std::unique_ptr<Writer> out, int library_level,
                                                                     std::uint32_t threads, bool long_distance) {
  auto enc = std::make_unique<ZstdEncoder>(std::move(out));
  // A setup failure is converted through EncoderSetupError::from_io, and the encoder, with the
  // writer it owns, is dropped on that early return.
  HZ_TRY_MAP(enc->init(library_level, threads, long_distance), EncoderSetupError::from_io);
  return std::unique_ptr<StreamEncoder>(std::move(enc));
}

}  // namespace hz::codec
