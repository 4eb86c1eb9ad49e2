#include "codec/zstd_decoder.h"

#include <zstd.h>
#include <zstd_errors.h>

#include "codec/step_decoder.h"

namespace hz::codec {

namespace {

IoError zstd_failure(std::size_t code) { return data_error(ZSTD_getErrorName(code)); }

class ZstdDecoder final : public StepDecoder {
 public:
  ZstdDecoder(std::unique_ptr<Reader> input, ZSTD_DStream* stream)
      : StepDecoder(std::move(input), ZSTD_DStreamInSize()), stream_(stream) {}
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }

 protected:
  IoResult<DecodeStep> step(std::span<std::uint8_t> out) override {
    auto in = HZ_TRY(input_.fill_buf());
    // With the input at its end the call still runs while a frame is open:
    // the library may hold decoded bytes that did not fit last time.
    if (in.empty() && !in_frame_) return DecodeStep{0, true};
    ZSTD_inBuffer zin{in.data(), in.size(), 0};
    ZSTD_outBuffer zout{out.data(), out.size(), 0};
    std::size_t rc = ZSTD_decompressStream(stream_, &zout, &zin);
    input_.consume(zin.pos);
    if (ZSTD_isError(rc)) return fail_after(zout.pos, zstd_failure(rc));
    // 0 means a frame has been decoded and flushed completely.
    in_frame_ = rc != 0;
    if (zout.pos > 0 || zin.pos > 0) return DecodeStep{zout.pos, false};
    if (in.empty()) return unexpected(eof_error("incomplete frame"));
    return unexpected(data_error(ZSTD_getErrorString(ZSTD_error_corruption_detected)));
  }

 private:
  ZSTD_DStream* stream_;
  bool in_frame_ = false;
};

}  // namespace

IoResult<std::unique_ptr<Reader>> make_zstd_decoder(std::unique_ptr<Reader> input) {
  ZSTD_DStream* stream = ZSTD_createDStream();
  if (!stream) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "can't create the zstd decoder"));
  std::size_t rc = ZSTD_DCtx_loadDictionary(stream, nullptr, 0);
  if (ZSTD_isError(rc)) {
    ZSTD_freeDStream(stream);
    return unexpected(zstd_failure(rc));
  }
  return std::unique_ptr<Reader>(std::make_unique<ZstdDecoder>(std::move(input), stream));
}

}  // namespace hz::codec
