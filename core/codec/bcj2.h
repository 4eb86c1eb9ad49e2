// BCJ2 decoder: x86 code split by the encoder into four streams (the main
// bytes, the absolute CALL targets, the absolute JMP/Jcc targets, and a
// range-coded stream of the "was this converted" decisions) and joined back
// here into the original code.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "io/stream.h"

namespace hz::codec {

class Bcj2Reader final : public Reader {
 public:
  // `out_size` is the decoded size; the streams carry no end marker.
  Bcj2Reader(std::unique_ptr<Reader> main, std::unique_ptr<Reader> call, std::unique_ptr<Reader> jump,
             std::unique_ptr<Reader> rc, std::uint64_t out_size);
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  struct Source {
    std::unique_ptr<Reader> reader;
    std::vector<std::uint8_t> buf;
    std::size_t pos = 0, len = 0;
    // Makes bytes available; false at the end of the stream.
    IoResult<bool> fill();
    IoResult<std::uint8_t> byte(const char* what);
  };

  IoResult<void> start_range_decoder();
  IoResult<unsigned> decode_bit(std::uint16_t& prob);
  IoResult<void> take_jump(std::uint8_t opcode);

  Source main_, call_, jump_, rc_;
  std::uint64_t left_;
  std::uint64_t out_pos_ = 0;
  std::uint8_t prev_ = 0;
  bool started_ = false;
  std::uint32_t range_ = 0, code_ = 0;
  std::uint16_t probs_[258];
  std::uint8_t pending_[4] = {};
  unsigned pending_pos_ = 4;
};

}  // namespace hz::codec
