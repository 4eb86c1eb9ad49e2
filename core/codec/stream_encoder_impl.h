// Inside the stream encoders: one driver that runs a coder's step function
// between the caller's bytes and a 32 KiB output buffer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "codec/coder_step.h"
#include "codec/stream_encoder.h"

namespace hz::codec {

inline constexpr std::size_t kEncoderOutBuffer = 32 * 1024;

// What one call of a coder did. `done` answers Flush and Finish: everything
// asked for has been produced. `waited` marks a call that returned after a
// wait slice with nothing moved because its workers were still busy: it is
// asked again, after a look at the cancel flag.
struct CodeStep {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool done = false;
  bool waited = false;
};

// A StreamEncoder over a step function. Subclasses implement code() and
// release their coder in their destructor.
class CoderEncoder : public StreamEncoder {
 public:
  explicit CoderEncoder(std::unique_ptr<Writer> out);
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override;
  IoResult<void> flush() override;
  IoResult<void> finish() override;

 protected:
  virtual IoResult<CodeStep> code(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodeMode mode) = 0;
  // Bytes the coder adds before its first step (the gzip header).
  void put_prefix(std::span<const std::uint8_t> bytes);

 private:
  IoResult<void> drain();
  IoResult<void> run_to_end(CodeMode mode);
  IoResult<void> check_open() const;

  std::unique_ptr<Writer> out_;
  std::array<std::uint8_t, kEncoderOutBuffer> buf_;
  std::size_t len_ = 0;
};

IoError encoder_failure(std::string text);

// liblzma's result codes as the user reads them.
const char* lzma_failure_text(int ret);

}  // namespace hz::codec
