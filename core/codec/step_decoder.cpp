/*
 * Fills the caller's buffer by repeating step() on slices of it until it is full, the data ends or
 * a step fails.
 */
#include "codec/step_decoder.h"

#include <algorithm>

namespace hz::codec {

IoResult<std::size_t> StepDecoder::read(std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size() && !end_ && !failure_) {
    auto out = buf.subspan(got, std::min(buf.size() - got, kMaxStepOutput));
    auto r = step(out);
    if (!r) {
      failure_ = std::move(r).error();
      break;
    }
    got += r->produced;
    // Once end_ is set, later reads skip step() and return 0.
    end_ = r->end;
  }
  if (got == 0 && failure_) return unexpected(*failure_);
  return got;
}

}  // namespace hz::codec
