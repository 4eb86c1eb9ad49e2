// bzip2 with a block size of level x 100,000 bytes and work factor 30.
#include <bzlib.h>

#include "codec/bzip2_coder.h"
#include "codec/stream_encoder_impl.h"

namespace hz::codec {
namespace {

// Passed to BZ2_bzCompressInit as its workFactor; libbz2 uses 30 as its default.
constexpr int kWorkFactor = 30;

const char* bzip2_failure_text(int ret) {
  switch (ret) {
    case BZ_SEQUENCE_ERROR:
      return "bzip2: sequence of operations invalid";
    case BZ_PARAM_ERROR:
      return "bzip2: invalid parameters";
    case BZ_MEM_ERROR:
      return "bzip2: out of memory";
    default:
      return "bzip2: internal error";
  }
}

class Bzip2Encoder final : public CoderEncoder {
 public:
  explicit Bzip2Encoder(std::unique_ptr<Writer> out) : CoderEncoder(std::move(out)) {}

  // Returns the raw libbz2 code, so the factory can tell a memory failure from a refusal. The
  // level is passed as libbz2's block size in units of 100,000 bytes.
  int init(std::uint32_t level) { return int(s_.init(static_cast<int>(level), kWorkFactor).code); }

 protected:
  IoResult<CodeStep> code(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode) override {
    CoderStep s = s_.step(in, out, mode);
    if (s.failed()) return unexpected(encoder_failure(bzip2_failure_text(int(s.code))));
    // The step is done when the compressor reports End, that is, once a Flush or Finish is
    // complete.
    return CodeStep{s.consumed, s.produced, s.status == CoderStatus::End};
  }

 private:
  Bzip2Compressor s_;
};

}  // namespace

EncoderSetupResult<std::unique_ptr<StreamEncoder>> make_bzip2_encoder(std::unique_ptr<Writer> out,
                                                                      std::uint32_t level) {
  auto enc = std::make_unique<Bzip2Encoder>(std::move(out));
  int ret = enc->init(level);
  // A memory failure is reported as an OutOfMemory I/O error with no message. Every other code is
  // a refusal carrying its text.
  if (ret == BZ_MEM_ERROR) return unexpected(EncoderSetupError::from_io(IoError::make(IoErrorKind::OutOfMemory, {})));
  if (ret != BZ_OK) return unexpected(EncoderSetupError::refused(bzip2_failure_text(ret)));
  return std::unique_ptr<StreamEncoder>(std::move(enc));
}

}  // namespace hz::codec
