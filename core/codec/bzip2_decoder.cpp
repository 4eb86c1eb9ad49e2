/*
 * Decodes bzip2 on the calling thread, one stream after another, as a StepDecoder. Each step takes
 * the input buffer, feeds it to a Bzip2Decompressor and consumes what it took. A stream's end sets
 * stream_done_; the next step then either reports the end, when no input is left, or sets up a new
 * stream for the bytes that follow. Also holds the shared mapping from libbz2 codes to IoError and
 * the factory that chooses between this decoder and the threaded one.
 */
#include "codec/bzip2_decoder.h"

#include <bzlib.h>

#include "codec/bzip2_blocks.h"
#include "codec/bzip2_coder.h"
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
    // A setup failure cannot be returned from a constructor, so it is passed to hold.
    if (auto r = start_stream(); !r) hold(std::move(r).error());
  }

 protected:
  IoResult<DecodeStep> step(std::span<std::uint8_t> out) override {
    auto in = HZ_TRY(input_.fill_buf());
    // Input ending right after a stream end is a clean end. Any further bytes must start a new
    // stream; if they do not, libbz2 answers BZ_DATA_ERROR_MAGIC, which maps to "bz2 header
    // missing".
    if (stream_done_) {
      if (in.empty()) return DecodeStep{0, true};
      HZ_TRY(start_stream());
    }
    CoderStep s = bz_.step(in, out);
    input_.consume(s.consumed);
    if (s.status == CoderStatus::End) {
      stream_done_ = true;
      // The bytes decoded up to the stream's end go out first. The next step decides whether the
      // input ends here or another stream follows.
      return DecodeStep{s.produced, false};
    }
    // fail_after is given the bytes produced in this step along with the failure.
    if (s.code != BZ_OK) return fail_after(s.produced, bzip2_failure(int(s.code)));
    if (s.moved()) return DecodeStep{s.produced, false};
    // Nothing moved: with no input left, the input ended inside a stream; with input still
    // present, the step is reported as invalid data.
    if (in.empty()) return unexpected(bzip2_unfinished());
    return unexpected(bzip2_failure(BZ_DATA_ERROR));
  }

 private:
  IoResult<void> start_stream() {
    CoderStep s = bz_.init();
    if (!bz_.ready()) return unexpected(bzip2_failure(int(s.code)));
    stream_done_ = false;
    return {};
  }

  Bzip2Decompressor bz_;
  bool stream_done_ = false;
};

}  // namespace

std::unique_ptr<Reader> make_bzip2_single_decoder(std::unique_ptr<Reader> input) {
  return std::make_unique<Bzip2Decoder>(std::move(input));
}

std::unique_ptr<Reader> make_bzip2_decoder(std::unique_ptr<Reader> input, unsigned threads) {
  if (threads == 0) threads = decoder_processors();
  if (threads == 1) return make_bzip2_single_decoder(std::move(input));
  // The streams decoder falls back to the block-parallel decoder for input that is not several
  // streams.
  return make_bzip2_streams_decoder(std::move(input), threads);
}

bool bzip2_decoder_is_threaded(const Reader& decoder) {
  return bzip2_streams_threaded(decoder) || bzip2_block_counts(decoder).from_workers > 0;
}

}  // namespace hz::codec
