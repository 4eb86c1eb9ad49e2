#include "codec/zstd_decoder.h"

#include "codec/step_decoder.h"
#include "codec/zstd_coder.h"

namespace hz::codec {

namespace {

class ZstdDecoder final : public StepDecoder {
 public:
  ZstdDecoder(std::unique_ptr<Reader> input, std::unique_ptr<ZstdDecompressor> z, std::size_t block)
      : StepDecoder(std::move(input), block), z_(std::move(z)) {}

 protected:
  IoResult<DecodeStep> step(std::span<std::uint8_t> out) override {
    auto in = HZ_TRY(input_.fill_buf());
    // With the input at its end the call still runs while a frame is open:
    // the library may hold decoded bytes that did not fit last time.
    if (in.empty() && !in_frame_) return DecodeStep{0, true};
    CoderStep s = z_->step(in, out);
    input_.consume(s.consumed);
    if (s.failed()) return fail_after(s.produced, data_error(zstd_error_name(s.code)));
    in_frame_ = s.status != CoderStatus::End;
    if (s.moved()) return DecodeStep{s.produced, false};
    if (in.empty()) return unexpected(eof_error("incomplete frame"));
    return unexpected(data_error(zstd_corruption_text()));
  }

 private:
  std::unique_ptr<ZstdDecompressor> z_;
  bool in_frame_ = false;
};

}  // namespace

IoResult<std::unique_ptr<Reader>> make_zstd_decoder(std::unique_ptr<Reader> input) {
  auto z = std::make_unique<ZstdDecompressor>();
  if (!z->ready()) return unexpected(IoError::make(IoErrorKind::OutOfMemory, "can't create the zstd decoder"));
  return std::unique_ptr<Reader>(std::make_unique<ZstdDecoder>(std::move(input), std::move(z), zstd_input_block()));
}

}  // namespace hz::codec
