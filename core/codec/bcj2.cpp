#include "codec/bcj2.h"

#include <algorithm>

namespace hz::codec {

namespace {

constexpr std::uint32_t kTop = 1u << 24;
constexpr int kProbBits = 11;
constexpr int kMoveBits = 5;

IoError broken(const char* what) { return IoError::make(IoErrorKind::InvalidData, what); }

// A CALL (E8), a JMP (E9) or a two-byte Jcc (0F 80..8F).
inline bool is_jump(std::uint8_t prev, std::uint8_t b) {
  return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
}

}  // namespace

IoResult<bool> Bcj2Reader::Source::fill() {
  if (pos < len) return true;
  pos = 0;
  len = HZ_TRY(reader->read(buf));
  return len > 0;
}

IoResult<std::uint8_t> Bcj2Reader::Source::byte(const char* what) {
  if (!HZ_TRY(fill())) return unexpected(broken(what));
  return buf[pos++];
}

Bcj2Reader::Bcj2Reader(std::unique_ptr<Reader> main, std::unique_ptr<Reader> call, std::unique_ptr<Reader> jump,
                       std::unique_ptr<Reader> rc, std::uint64_t out_size)
    : left_(out_size) {
  main_ = {std::move(main), std::vector<std::uint8_t>(64 * 1024)};
  call_ = {std::move(call), std::vector<std::uint8_t>(16 * 1024)};
  jump_ = {std::move(jump), std::vector<std::uint8_t>(16 * 1024)};
  rc_ = {std::move(rc), std::vector<std::uint8_t>(16 * 1024)};
  std::fill(std::begin(probs_), std::end(probs_), std::uint16_t(1u << (kProbBits - 1)));
}

IoResult<void> Bcj2Reader::start_range_decoder() {
  range_ = 0xFFFFFFFF;
  code_ = 0;
  for (int i = 0; i < 5; ++i) code_ = code_ << 8 | HZ_TRY(rc_.byte("BCJ2 range coder stream ends early"));
  started_ = true;
  return {};
}

IoResult<unsigned> Bcj2Reader::decode_bit(std::uint16_t& prob) {
  if (range_ < kTop) {
    range_ <<= 8;
    code_ = code_ << 8 | HZ_TRY(rc_.byte("BCJ2 range coder stream ends early"));
  }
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
    prev_ = opcode;
    return {};
  }
  Source& src = opcode == 0xE8 ? call_ : jump_;
  std::uint32_t target = 0;
  for (int i = 0; i < 4; ++i) target = target << 8 | HZ_TRY(src.byte("BCJ2 address stream ends early"));
  std::uint32_t rel = target - std::uint32_t(out_pos_ + 4);
  for (int i = 0; i < 4; ++i) pending_[i] = std::uint8_t(rel >> (8 * i));
  pending_pos_ = 0;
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
    if (!HZ_TRY(main_.fill())) return unexpected(broken("BCJ2 main stream ends early"));
    // Copy plain bytes up to the next jump opcode.
    const std::uint8_t* in = main_.buf.data() + main_.pos;
    std::size_t n = std::size_t(std::min<std::uint64_t>({main_.len - main_.pos, buf.size() - out, left_}));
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
    main_.pos += i;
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

}  // namespace hz::codec
