#include "codec/xz_decoder.h"

#include <lzma.h>

#include <cstdint>

#include "codec/step_decoder.h"

namespace hz::codec {

namespace {

constexpr std::size_t kInputBlock = 8 * 1024;

IoError lzma_failure(lzma_ret rc) {
  switch (rc) {
    case LZMA_DATA_ERROR:
      return data_error("lzma data error");
    case LZMA_FORMAT_ERROR:
      return data_error("stream/file format not recognized");
    case LZMA_OPTIONS_ERROR:
      return IoError::make(IoErrorKind::InvalidInput, "invalid options");
    case LZMA_MEM_ERROR:
      return IoError::make(IoErrorKind::OutOfMemory, "can't allocate memory");
    case LZMA_MEMLIMIT_ERROR:
      return IoError::make(IoErrorKind::OutOfMemory, "memory usage limit reached");
    case LZMA_UNSUPPORTED_CHECK:
      return IoError::make(IoErrorKind::Unsupported, "unsupported integrity check");
    default:
      return IoError::make(IoErrorKind::Other, "liblzma internal error");
  }
}

class XzDecoder final : public StepDecoder {
 public:
  explicit XzDecoder(std::unique_ptr<Reader> input) : StepDecoder(std::move(input), kInputBlock) {
    lzma_ret rc = lzma_auto_decoder(&strm_, UINT64_MAX, LZMA_CONCATENATED);
    if (rc != LZMA_OK) hold(lzma_failure(rc));
  }
  ~XzDecoder() override { lzma_end(&strm_); }

 protected:
  IoResult<DecodeStep> step(std::span<std::uint8_t> out) override {
    auto in = HZ_TRY(input_.fill_buf());
    bool eof = in.empty();
    strm_.next_in = in.data();
    strm_.avail_in = in.size();
    strm_.next_out = out.data();
    strm_.avail_out = out.size();
    // At the end of the input, FINISH tells the decoder that no further
    // stream follows.
    lzma_ret rc = lzma_code(&strm_, eof ? LZMA_FINISH : LZMA_RUN);
    std::size_t consumed = in.size() - strm_.avail_in;
    std::size_t produced = out.size() - strm_.avail_out;
    input_.consume(consumed);
    if (rc == LZMA_STREAM_END) return DecodeStep{produced, true};
    if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) return fail_after(produced, lzma_failure(rc));
    if (produced > 0 || consumed > 0) return DecodeStep{produced, false};
    if (eof) return unexpected(eof_error("premature eof"));
    return unexpected(data_error("corrupt xz stream"));
  }

 private:
  lzma_stream strm_ = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<Reader> make_xz_decoder(std::unique_ptr<Reader> input) {
  return std::make_unique<XzDecoder>(std::move(input));
}

}  // namespace hz::codec
