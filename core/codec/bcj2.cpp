/*
 * Joins BCJ2's four streams back into x86 code, as a Reader that stops after out_size bytes. read
 * copies main-stream bytes up to an E8, E9 or 0F 8x opcode. take_jump then decodes one adaptive
 * range-coded bit for that opcode; a 1 pulls a four-byte big-endian absolute target from the call
 * or jump stream and queues it as a little-endian relative address. prev_, out_pos_ and the queued
 * bytes carry over between read calls, and the first read primes the range decoder.
 */
#include "codec/bcj2.h"

#include <algorithm>

#include "io/buffered.h"

namespace hz::codec {

namespace {

// The range is topped up with one code byte whenever it falls below 2^24.
constexpr std::uint32_t kTop = 1u << 24;
constexpr int kProbBits = 11;
// Each update moves a probability 1/32 of the way toward the bit seen: from 1024, a 0 gives 1056
// and a 1 gives 992.
constexpr int kMoveBits = 5;

IoError broken(const char* what) { return IoError::make(IoErrorKind::InvalidData, what); }

// A CALL (E8), a JMP (E9) or a two-byte Jcc (0F 80..8F).
inline bool is_jump(std::uint8_t prev, std::uint8_t b) {
  return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
}

class Bcj2Reader final : public Reader {
 public:
  Bcj2Reader(std::unique_ptr<Reader> main, std::unique_ptr<Reader> call, std::unique_ptr<Reader> jump,
             std::unique_ptr<Reader> rc, std::uint64_t out_size);
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  // The next byte of a stream, or the failure `what` at its end.
  static IoResult<std::uint8_t> byte(BufferedReader& src, const char* what);

  IoResult<void> start_range_decoder();
  IoResult<unsigned> decode_bit(std::uint16_t& prob);
  IoResult<void> take_jump(std::uint8_t opcode);

  BufferedReader main_, call_, jump_, rc_;
  std::uint64_t left_;
  std::uint64_t out_pos_ = 0;
  std::uint8_t prev_ = 0;
  bool started_ = false;
  std::uint32_t range_ = 0, code_ = 0;
  // Contexts: 0 to 255 for E8 by the byte before it, 256 for E9, 257 for every Jcc.
  std::uint16_t probs_[258];
  std::uint8_t pending_[4] = {};
  unsigned pending_pos_ = 4;
};

}  // namespace

IoResult<std::uint8_t> Bcj2Reader::byte(BufferedReader& src, const char* what) {
  auto avail = HZ_TRY(src.fill_buf());
  if (avail.empty()) return unexpected(broken(what));
  src.consume(1);
  return avail[0];
}

Bcj2Reader::Bcj2Reader(std::unique_ptr<Reader> main, std::unique_ptr<Reader> call, std::unique_ptr<Reader> jump,
                       std::unique_ptr<Reader> rc, std::uint64_t out_size)
    : main_(std::move(main), 64 * 1024),
      call_(std::move(call), 16 * 1024),
      jump_(std::move(jump), 16 * 1024),
      rc_(std::move(rc), 16 * 1024),
      left_(out_size) {
  std::fill(std::begin(probs_), std::end(probs_), std::uint16_t(1u << (kProbBits - 1)));
}

IoResult<void> Bcj2Reader::start_range_decoder() {
  range_ = 0xFFFFFFFF;
  code_ = 0;
  // Five bytes pass through a 32-bit code, so the first is shifted out: 00 12 34 56 78 leaves
  // 0x12345678.
  for (int i = 0; i < 5; ++i) code_ = code_ << 8 | HZ_TRY(byte(rc_, "BCJ2 range coder stream ends early"));
  started_ = true;
  return {};
}

IoResult<unsigned> Bcj2Reader::decode_bit(std::uint16_t& prob) {
  if (range_ < kTop) {
    range_ <<= 8;
    code_ = code_ << 8 | HZ_TRY(byte(rc_, "BCJ2 range coder stream ends early"));
  }
  // The bit is 0 below bound: with range 0xFFFFFFFF and prob 1024, bound is 0x7FFFFC00, about
  // half.
  std::uint32_t bound = (range_ >> kProbBits) * prob;
  if (code_ < bound) {
    range_ = bound;
    prob = std::uint16_t(prob + (((1u << kProbBits) - prob) >> kMoveBits));
    return 0u;
  }
  range_ -= bound;
  code_ -= bound;
  prob = std::uint16_t(prob - (prob >> kMoveBits));
  return 1u;
}

IoResult<void> Bcj2Reader::take_jump(std::uint8_t opcode) {
  std::uint16_t& prob = probs_[opcode == 0xE8 ? prev_ : opcode == 0xE9 ? 256 : 257];
  if (HZ_TRY(decode_bit(prob)) == 0) {
    // A 0 leaves the opcode as it stands and makes it the context byte for what follows.
    prev_ = opcode;
    return {};
  }
  BufferedReader& src = opcode == 0xE8 ? call_ : jump_;
  std::uint32_t target = 0;
  for (int i = 0; i < 4; ++i) target = target << 8 | HZ_TRY(byte(src, "BCJ2 address stream ends early"));
  // out_pos_ stands just past the opcode, so the address is relative to the end of its four bytes:
  // opcode at 0x100 and target 0x2000 give 0x2000 - 0x105 = 0x1EFB, output as FB 1E 00 00.
  std::uint32_t rel = target - std::uint32_t(out_pos_ + 4);
  for (int i = 0; i < 4; ++i) pending_[i] = std::uint8_t(rel >> (8 * i));
  pending_pos_ = 0;
  // The queued bytes skip the opcode scan, so prev_ is set now to the last of them.
  prev_ = std::uint8_t(rel >> 24);
  return {};
}

IoResult<std::size_t> Bcj2Reader::read(std::span<std::uint8_t> buf) {
  if (!started_) HZ_TRY(start_range_decoder());
  std::size_t out = 0;
  while (out < buf.size() && left_ > 0) {
    if (pending_pos_ < 4) {
      buf[out++] = pending_[pending_pos_++];
      ++out_pos_;
      --left_;
      continue;
    }
    auto avail = HZ_TRY(main_.fill_buf());
    if (avail.empty()) return unexpected(broken("BCJ2 main stream ends early"));
    // Copy plain bytes up to the next jump opcode.
    const std::uint8_t* in = avail.data();
    // A chunk is bounded by the bytes the main buffer holds, the room left in buf and the bytes
    // still owed.
    std::size_t n = std::size_t(std::min<std::uint64_t>({avail.size(), buf.size() - out, left_}));
    std::size_t i = 0;
    std::uint8_t prev = prev_;
    int opcode = -1;
    while (i < n) {
      std::uint8_t b = in[i++];
      buf[out++] = b;
      if (is_jump(prev, b)) {
        opcode = b;
        break;
      }
      prev = b;
    }
    main_.consume(i);
    out_pos_ += i;
    left_ -= i;
    prev_ = prev;  // with a jump, the byte before its opcode
    if (opcode >= 0) {
      if (left_ == 0) break;  // the data end right after the opcode: nothing to decide
      HZ_TRY(take_jump(std::uint8_t(opcode)));
    }
  }
  return out;
}

std::unique_ptr<Reader> make_bcj2_decoder(std::unique_ptr<Reader> main, std::unique_ptr<Reader> call,
                                          std::unique_ptr<Reader> jump, std::unique_ptr<Reader> rc,
                                          std::uint64_t out_size) {
  return std::make_unique<Bcj2Reader>(std::move(main), std::move(call), std::move(jump), std::move(rc), out_size);
}

}  // namespace hz::codec
