#include "codec/xz_decoder.h"

#include <algorithm>
#include <cstdint>

#include "codec/decode_ahead.h"
#include "codec/lzma_coder.h"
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

constexpr std::uint8_t kXzMagic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};

class XzDecoder final : public StepDecoder {
 public:
  XzDecoder(std::unique_ptr<Reader> input, unsigned threads)
      : StepDecoder(std::move(input), kInputBlock), threads_(threads) {}
  bool threaded() const { return threaded_; }

 protected:
  IoResult<DecodeStep> step(std::span<std::uint8_t> out) override {
    auto in = HZ_TRY(input_.fill_buf());
    if (!started_) {
      started_ = true;
      lzma_ret rc = start(in);
      if (rc != LZMA_OK) return unexpected(lzma_failure(rc));
    }
    bool eof = in.empty();
    // At the end of the input, Finish tells the decoder that no further
    // stream follows.
    CoderStep s = strm_.step(in, out, eof ? CodeMode::Finish : CodeMode::Run);
    input_.consume(s.consumed);
    if (s.status == CoderStatus::End) return DecodeStep{s.produced, true};
    if (s.failed()) return fail_after(s.produced, lzma_failure(lzma_ret(s.code)));
    if (s.moved()) return DecodeStep{s.produced, false};
    if (eof) return unexpected(eof_error("premature eof"));
    return unexpected(data_error("corrupt xz stream"));
  }

 private:
  // A .xz file whose blocks carry their sizes (as multi-threaded encoders
  // write them) decodes its blocks on several threads; legacy .lzma and any
  // start too short to show the magic take the automatic decoder. Both run
  // without a memory limit and read concatenated streams.
  lzma_ret start(std::span<const std::uint8_t> head) {
    bool xz = head.size() >= sizeof kXzMagic && std::equal(std::begin(kXzMagic), std::end(kXzMagic), head.begin());
    if (!xz || threads_ <= 1) return strm_.start_auto_decoder(LZMA_CONCATENATED);
    lzma_mt mt{};
    mt.flags = LZMA_CONCATENATED;
    mt.threads = threads_;
    // Past this the threaded decoder decodes on one thread; it is no limit
    // on decoding itself.
    mt.memlimit_threading = kXzDecodeAheadMemory;
    mt.memlimit_stop = UINT64_MAX;
    threaded_ = true;
    return strm_.start_xz_decoder_mt(mt);
  }

  LzmaCoder strm_;
  unsigned threads_;
  bool started_ = false;
  bool threaded_ = false;
};

}  // namespace

std::unique_ptr<Reader> make_xz_decoder(std::unique_ptr<Reader> input, unsigned threads) {
  if (threads == 0) threads = decoder_processors();
  return std::make_unique<XzDecoder>(std::move(input), threads);
}

bool xz_decoder_is_threaded(const Reader& decoder) {
  auto* xz = dynamic_cast<const XzDecoder*>(&decoder);
  return xz && xz->threaded();
}

}  // namespace hz::codec
