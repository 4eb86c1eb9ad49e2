/*
 * Decodes raw Deflate by driving a zlib Inflater from codec::StepDecoder: each step fills the
 * input buffer, inflates into the output span and consumes what zlib used. open_deflate builds the
 * reader and reports a failed inflater setup as out of memory.
 */
#include "sevenz/inflate_coders.h"

#include "codec/step_decoder.h"
#include "codec/zlib_coder.h"
#include "sevenz/coders.h"

namespace hz::sevenz {

namespace {

using codec::CoderStatus;

class DeflateReader final : public codec::StepDecoder {
 public:
  explicit DeflateReader(std::unique_ptr<Reader> input) : StepDecoder(std::move(input), kCoderInput) {}
  bool init() { return !z_.init().failed(); }

 protected:
  IoResult<codec::DecodeStep> step(std::span<std::uint8_t> out) override {
    auto in = HZ_TRY(input_.fill_buf());
    codec::CoderStep s = z_.step(in, out);
    input_.consume(s.consumed);
    if (s.status == CoderStatus::End) return codec::DecodeStep{s.produced, true};
    // Stuck with no input left means the data ended early. Stuck while input remains and nothing
    // moved is treated as corrupt data below.
    if (s.status == CoderStatus::Stuck && in.empty()) return unexpected(truncated_data());
    if (s.status != CoderStatus::Ok && s.status != CoderStatus::Stuck)
      return unexpected(corrupt_data("Deflate data error"));
    if (s.moved()) return codec::DecodeStep{s.produced, false};
    return unexpected(in.empty() ? truncated_data() : corrupt_data("Deflate data error"));
  }

 private:
  codec::Inflater z_;
};

}  // namespace

SevenZResult<std::unique_ptr<Reader>> open_deflate(std::unique_ptr<Reader> input) {
  auto r = std::make_unique<DeflateReader>(std::move(input));
  if (!r->init())
    return unexpected(SevenZError::io_failure(IoError::make(IoErrorKind::OutOfMemory, "out of memory"), "Deflate"));
  return std::unique_ptr<Reader>(std::move(r));
}

}  // namespace hz::sevenz
