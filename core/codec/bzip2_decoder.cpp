#include "codec/bzip2_decoder.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>

#include "codec/bzip2_blocks.h"
#include "codec/bzip2_streams.h"
#include "codec/decode_ahead.h"
#include "codec/step_decoder.h"

namespace hz::codec {

namespace {

constexpr std::size_t kInputBlock = 8 * 1024;

}  // namespace

IoError bzip2_failure(int rc) {
  switch (rc) {
    case BZ_DATA_ERROR:
      return data_error("bzip2: invalid data");
    case BZ_DATA_ERROR_MAGIC:
      return data_error("bzip2: bz2 header missing");
    case BZ_SEQUENCE_ERROR:
      return IoError::make(IoErrorKind::Other, "bzip2: sequence of operations invalid");
    case BZ_PARAM_ERROR:
      return IoError::make(IoErrorKind::InvalidInput, "bzip2: invalid parameters");
    case BZ_MEM_ERROR:
      return IoError::make(IoErrorKind::OutOfMemory, "bzip2: out of memory");
    default:
      return IoError::make(IoErrorKind::Other, "bzip2: internal error");
  }
}

IoError bzip2_unfinished() { return eof_error("decompression not finished but EOF reached"); }

namespace {

class Bzip2Decoder final : public StepDecoder {
 public:
  explicit Bzip2Decoder(std::unique_ptr<Reader> input) : StepDecoder(std::move(input), kInputBlock) {
    if (auto r = start_stream(); !r) hold(std::move(r).error());
  }
  ~Bzip2Decoder() override {
    if (ready_) BZ2_bzDecompressEnd(&bz_);
  }

 protected:
  IoResult<DecodeStep> step(std::span<std::uint8_t> out) override {
    auto in = HZ_TRY(input_.fill_buf());
    if (stream_done_) {
      if (in.empty()) return DecodeStep{0, true};
      HZ_TRY(start_stream());
    }
    bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    bz_.avail_in = static_cast<unsigned>(in.size());
    bz_.next_out = reinterpret_cast<char*>(out.data());
    bz_.avail_out = static_cast<unsigned>(out.size());
    int rc = BZ2_bzDecompress(&bz_);
    std::size_t consumed = in.size() - bz_.avail_in;
    std::size_t produced = out.size() - bz_.avail_out;
    input_.consume(consumed);
    if (rc == BZ_STREAM_END) {
      stream_done_ = true;
      return DecodeStep{produced, false};
    }
    if (rc != BZ_OK) return fail_after(produced, bzip2_failure(rc));
    if (produced > 0 || consumed > 0) return DecodeStep{produced, false};
    if (in.empty()) return unexpected(bzip2_unfinished());
    return unexpected(bzip2_failure(BZ_DATA_ERROR));
  }

 private:
  IoResult<void> start_stream() {
    if (ready_) BZ2_bzDecompressEnd(&bz_);
    std::memset(&bz_, 0, sizeof bz_);
    int rc = BZ2_bzDecompressInit(&bz_, 0, 0);
    ready_ = rc == BZ_OK;
    if (!ready_) return unexpected(bzip2_failure(rc));
    stream_done_ = false;
    return {};
  }

  bz_stream bz_;
  bool ready_ = false;
  bool stream_done_ = false;
};

}  // namespace

std::unique_ptr<Reader> make_bzip2_single_decoder(std::unique_ptr<Reader> input) {
  return std::make_unique<Bzip2Decoder>(std::move(input));
}

std::unique_ptr<Reader> make_bzip2_decoder(std::unique_ptr<Reader> input, unsigned threads) {
  if (threads == 0) threads = decoder_processors();
  if (threads == 1) return make_bzip2_single_decoder(std::move(input));
  return make_bzip2_streams_decoder(std::move(input), threads);
}

bool bzip2_decoder_is_threaded(const Reader& decoder) {
  return bzip2_streams_threaded(decoder) || bzip2_block_counts(decoder).from_workers > 0;
}

}  // namespace hz::codec
