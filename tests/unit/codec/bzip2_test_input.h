// Inputs for the bzip2 decoder tests: whole or in small pieces, and one that
// sets the cancel flag when it has been read a given number of times.
#pragma once

#include <memory>

#include "decoder_test_support.h"
#include "io/progress.h"
#include "io/stream.h"

namespace hz::test {

class CancelAfterReads final : public Reader {
 public:
  CancelAfterReads(std::unique_ptr<Reader> inner, ProgressRef progress, int reads)
      : inner_(std::move(inner)), progress_(std::move(progress)), left_(reads) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (--left_ == 0) progress_->cancel = true;
    return inner_->read(buf);
  }

 private:
  std::unique_ptr<Reader> inner_;
  ProgressRef progress_;
  int left_;
};

// `input`, whole or in pieces, cancelled at its read number
// `cancel_after_reads` (0: never).
inline std::unique_ptr<Reader> bz2_test_input(const Bytes& input, Feed feed, int cancel_after_reads) {
  std::unique_ptr<Reader> in;
  if (feed == Feed::Pieces)
    in = std::make_unique<PieceReader>(input, Pieces::cycling(3));
  else
    in = std::make_unique<MemoryReader>(input);
  if (cancel_after_reads > 0) {
    auto progress = new_progress();
    in = std::make_unique<CountingRead>(std::make_unique<CancelAfterReads>(std::move(in), progress, cancel_after_reads),
                                        progress);
  }
  return in;
}

}  // namespace hz::test
