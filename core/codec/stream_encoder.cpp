/*
 * Implements the pass-through encoder and CoderEncoder, which moves a coder's output through buf_
 * (len_ bytes in use) to the writer it owns. write() feeds input in Run mode. flush() and finish()
 * run the coder in Flush or Finish mode until it reports done, drain buf_ and flush the writer.
 * finish() then drops the writer, so check_open fails every later call. Each loop looks at the
 * cancel flag before every coder call.
 */
#include "codec/stream_encoder.h"

#include <cstring>

#include "codec/stream_encoder_impl.h"

namespace hz::codec {

namespace {

IoError finished_failure() { return IoError::make(IoErrorKind::Other, "the compressed stream is already finished"); }

// Plain tar: the writer itself, with finish() as flush and close.
class PassThroughEncoder final : public StreamEncoder {
 public:
  explicit PassThroughEncoder(std::unique_ptr<Writer> out) : out_(std::move(out)) {}
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override {
    if (!out_) return unexpected(finished_failure());
    return out_->write(buf);
  }
  IoResult<void> flush() override {
    if (!out_) return unexpected(finished_failure());
    return out_->flush();
  }
  IoResult<void> finish() override {
    if (!out_) return unexpected(finished_failure());
    HZ_TRY(out_->flush());
    out_.reset();
    return {};
  }

 private:
  std::unique_ptr<Writer> out_;
};

}  // namespace

std::unique_ptr<StreamEncoder> make_pass_through_encoder(std::unique_ptr<Writer> out) {
  return std::make_unique<PassThroughEncoder>(std::move(out));
}

IoError encoder_failure(std::string text) { return IoError::make(IoErrorKind::Other, std::move(text)); }

CoderEncoder::CoderEncoder(std::unique_ptr<Writer> out) : out_(std::move(out)) {}

IoResult<void> CoderEncoder::check_open() const {
  if (!out_) return unexpected(finished_failure());
  return {};
}

// The caller must keep len_ + bytes.size() within buf_, because the copy is not checked.
void CoderEncoder::put_prefix(std::span<const std::uint8_t> bytes) {
  std::memcpy(buf_.data() + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
}

IoResult<void> CoderEncoder::drain() {
  // len_ is cleared only after the whole span is written, so after a failed write the bytes stay
  // counted.
  HZ_TRY(write_all(*out_, std::span<const std::uint8_t>(buf_.data(), len_)));
  len_ = 0;
  return {};
}

IoResult<std::size_t> CoderEncoder::write(std::span<const std::uint8_t> buf) {
  HZ_TRY(check_open());
  std::size_t taken = 0;
  while (taken < buf.size()) {
    HZ_TRY(check_cancel());
    // A full buffer is emptied first, so the coder never gets an empty output span.
    if (len_ == buf_.size()) HZ_TRY(drain());
    CodeStep s = HZ_TRY(code(buf.subspan(taken), std::span(buf_).subspan(len_), CodeMode::Run));
    taken += s.consumed;
    len_ += s.produced;
    if (s.waited) continue;
    if (s.consumed == 0 && s.produced == 0) {
      // The coder wants room: give it an empty buffer once; a step that
      // still moves nothing is a fault of the coder, never a loop.
      if (len_ == 0) return unexpected(encoder_failure("compressor made no progress"));
      HZ_TRY(drain());
    }
  }
  // The whole size is returned: a partial count is never reported, only success or a failure.
  return buf.size();
}

IoResult<void> CoderEncoder::run_to_end(CodeMode mode) {
  for (;;) {
    HZ_TRY(check_cancel());
    if (len_ == buf_.size()) HZ_TRY(drain());
    CodeStep s = HZ_TRY(code({}, std::span(buf_).subspan(len_), mode));
    len_ += s.produced;
    // done means Flush or Finish has placed everything in buf_; the drain after the loop writes it
    // out.
    if (s.done) break;
    if (s.waited) continue;
    if (s.produced == 0) {
      if (len_ == 0) return unexpected(encoder_failure("compressor made no progress"));
      HZ_TRY(drain());
    }
  }
  return drain();
}

IoResult<void> CoderEncoder::flush() {
  HZ_TRY(check_open());
  HZ_TRY(run_to_end(CodeMode::Flush));
  return out_->flush();
}

IoResult<void> CoderEncoder::finish() {
  HZ_TRY(check_open());
  HZ_TRY(run_to_end(CodeMode::Finish));
  HZ_TRY(out_->flush());
  out_.reset();
  return {};
}

}  // namespace hz::codec
