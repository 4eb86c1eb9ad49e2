// Common read loop of the stream decoders: a decoder is a step function
// from its buffered input into a span of the caller's buffer.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "io/buffered.h"
#include "io/stream.h"

namespace hz::codec {

struct DecodeStep {
  std::size_t produced = 0;  // bytes placed at the start of the output span
  bool end = false;          // the decoded data is over
};

class StepDecoder : public Reader {
 public:
  // Fills buf as far as the data allows. Bytes decoded before a failure are
  // handed out first; the failure comes with the next read and stays.
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) final;

 protected:
  // The input is read through a buffer of `block` bytes.
  StepDecoder(std::unique_ptr<Reader> input, std::size_t block) : input_(std::move(input), block) {}

  // One decoding step into out (never empty). A step either consumes input,
  // produces output or ends; one that can do none of these must fail, so the
  // read loop never spins.
  virtual IoResult<DecodeStep> step(std::span<std::uint8_t> out) = 0;

  // A failure found before the first read (while building); the first read
  // answers it.
  void hold(IoError failure) { failure_ = std::move(failure); }
  // A failure found by a step after it placed `produced` bytes: those bytes
  // are handed out, the failure comes with the next read.
  IoResult<DecodeStep> fail_after(std::size_t produced, IoError failure) {
    hold(std::move(failure));
    return DecodeStep{produced, false};
  }

  BufferedReader input_;

 private:
  std::optional<IoError> failure_;
  bool end_ = false;
};

// Output spans handed to a step are cut to this size, so that the 32-bit
// counters of the C libraries never overflow.
inline constexpr std::size_t kMaxStepOutput = std::size_t{1} << 30;

inline IoError data_error(const char* text) { return IoError::make(IoErrorKind::InvalidData, text); }
inline IoError eof_error(const char* text) { return IoError::make(IoErrorKind::UnexpectedEof, text); }

}  // namespace hz::codec
