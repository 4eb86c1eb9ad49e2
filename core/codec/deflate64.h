// Deflate64 ("enhanced deflate") decoder: deflate with a 64 KiB window,
// length code 285 carrying 16 extra bits (lengths 3 to 65,538) and the two
// distance codes 30 and 31 (distances up to 65,536).
//
// Deflate64Decoder is a step decoder: each step takes more compressed bytes
// and fills an output span, answering how much of each it used. It keeps the
// bytes it has taken, so a caller never has to offer them again. A step that
// cannot move (no input left, no room) answers zero and zero; with
// `input_end` set that is the truncation failure instead.
// make_deflate64_decoder runs it as a reader over a compressed Reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "io/stream.h"

namespace hz::codec {

class Deflate64Decoder {
 public:
  struct Step {
    std::size_t consumed = 0;  // input bytes taken from `in`
    std::size_t produced = 0;  // output bytes placed in `out`
    bool done = false;         // the final block has ended and all output is out
  };

  Deflate64Decoder();
  IoResult<Step> step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool input_end);
  bool done() const { return state_ == State::Done && flushed_ == written_; }

 private:
  enum class State : std::uint8_t { BlockHeader, Stored, Huffman, Done };
  struct Table {
    // Primary lookup on kFastBits bits: symbol << 4 | length, or 0 when the
    // code is longer (then decoded canonically from count/symbols).
    std::vector<std::uint16_t> fast;
    std::uint16_t count[16] = {};
    std::vector<std::uint16_t> symbols;
  };
  static constexpr int kFastBits = 10;

  // Decodes as far as input and window room allow.
  IoResult<void> decode();
  IoResult<bool> read_block_header();
  IoResult<bool> read_dynamic_tables();
  IoResult<bool> decode_symbols();
  bool copy_stored();
  static bool build(Table& t, const std::uint8_t* lengths, int n);
  // -1: needs more input; -2: invalid code; else the symbol.
  int decode_symbol(const Table& t);

  bool need(int n);
  std::uint32_t bits(int n) {
    std::uint32_t v = std::uint32_t(bitbuf_ & ((1ull << n) - 1));
    bitbuf_ >>= n;
    bitcnt_ -= n;
    return v;
  }
  std::size_t window_room() const;

  // Where a symbol or header began, to go back to when the input runs out
  // inside it.
  struct Mark {
    std::size_t pos;
    std::uint64_t buf;
    int cnt;
  };
  Mark mark() const { return {in_pos_, bitbuf_, bitcnt_}; }
  bool rewind(const Mark& m) {
    in_pos_ = m.pos;
    bitbuf_ = m.buf;
    bitcnt_ = m.cnt;
    return false;
  }

  State state_ = State::BlockHeader;
  bool final_block_ = false;
  bool input_end_ = false;
  std::uint32_t stored_left_ = 0;

  std::vector<std::uint8_t> in_;  // taken but not yet decoded input
  std::size_t in_pos_ = 0;
  std::uint64_t bitbuf_ = 0;
  int bitcnt_ = 0;

  std::vector<std::uint8_t> window_;  // ring of kWindowSize bytes
  std::uint64_t written_ = 0;         // bytes decoded into the ring
  std::uint64_t flushed_ = 0;         // bytes handed out

  Table lit_, dist_;
};

// A reader of the decoded data of a Deflate64 stream read from `input`.
std::unique_ptr<Reader> make_deflate64_decoder(std::unique_ptr<Reader> input);

}  // namespace hz::codec
