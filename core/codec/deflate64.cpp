// Deflate64 ("enhanced deflate", ZIP method 9): Deflate with three changes,
// all of which this decoder's bounds follow from. The window is 64 KiB, the
// last length code (285) takes 16 extra bits instead of meaning 258, so a
// match reaches 3 + 65535 bytes, and the two spare distance codes (30, 31)
// reach back 49153 + 16383 bytes. zlib cannot be told any of this, hence a
// decoder of our own.
//
// The decoder is a step function: it holds no thread and may be left at any
// bit. Each block header, table and symbol is first decoded against the
// bits staged so far; where they run out, the bit position is rewound to
// the mark taken before it (mark/rewind) and the step ends, so a symbol is
// never half consumed and the next step starts it again with more input.
//
// Output goes through a 256 KiB ring: the 64 KiB history plus what has been
// decoded but not handed out. The Huffman loop decodes only while the ring
// has room for one longest match (kMaxMatch), so a match is copied without
// any check of room inside it; the room test is the loop's condition.
#include "codec/deflate64.h"

#include <algorithm>
#include <cstring>

#include "codec/step_decoder.h"

namespace hz::codec {

namespace {

constexpr std::size_t kWindowSize = 1u << 18;  // ring: history plus output not yet handed out
constexpr std::size_t kWindowMask = kWindowSize - 1;
constexpr std::size_t kHistory = 1u << 16;
constexpr std::size_t kMaxMatch = 65538;
constexpr std::size_t kMaxStagedInput = 128 * 1024;

// Lengths 257..285; the last one is Deflate64's: base 3, 16 extra bits.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// All 32 distance codes are used (Deflate stops at 30).
constexpr std::uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

Unexpected<IoError> bad_data(const char* what) {
  return unexpected(IoError::make(IoErrorKind::InvalidData, std::string("invalid Deflate64 data: ") + what));
}

std::uint32_t reverse_bits(std::uint32_t code, int len) {
  std::uint32_t r = 0;
  for (int i = 0; i < len; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

}  // namespace

Deflate64Decoder::Deflate64Decoder() : window_(kWindowSize) {}

// Canonical Huffman table from code lengths: `count` and `symbols` in code
// order for the slow path, and a direct table of kFastBits bits indexed by
// the bit-reversed code (Deflate sends codes high bit first inside a
// little-endian bit stream), each entry (symbol << 4 | length). A set of
// lengths that claims more codes than fit is refused; an incomplete one is
// allowed, as Deflate allows a single distance code.
bool Deflate64Decoder::build(Table& t, const std::uint8_t* lengths, int n) {
  std::fill(std::begin(t.count), std::end(t.count), 0);
  for (int i = 0; i < n; ++i) t.count[lengths[i]]++;
  t.count[0] = 0;
  int left = 1;
  for (int len = 1; len < 16; ++len) {
    left <<= 1;
    left -= t.count[len];
    if (left < 0) return false;  // over-subscribed
  }
  std::uint16_t offs[16];
  offs[1] = 0;
  for (int len = 1; len < 15; ++len) offs[len + 1] = std::uint16_t(offs[len] + t.count[len]);
  t.symbols.assign(n, 0);
  for (int i = 0; i < n; ++i)
    if (lengths[i]) t.symbols[offs[lengths[i]]++] = std::uint16_t(i);

  t.fast.assign(1u << kFastBits, 0);
  std::uint32_t code = 0;
  std::size_t index = 0;
  for (int len = 1; len <= kFastBits; ++len) {
    for (int k = 0; k < t.count[len]; ++k) {
      std::uint32_t rev = reverse_bits(code + k, len);
      std::uint16_t entry = std::uint16_t((t.symbols[index + k] << 4) | len);
      for (std::uint32_t fill = rev; fill < (1u << kFastBits); fill += 1u << len) t.fast[fill] = entry;
    }
    index += t.count[len];
    code = (code + t.count[len]) << 1;
  }
  return true;
}

bool Deflate64Decoder::need(int n) {
  while (bitcnt_ < n && in_pos_ < in_.size()) {
    bitbuf_ |= std::uint64_t(in_[in_pos_++]) << bitcnt_;
    bitcnt_ += 8;
  }
  return bitcnt_ >= n;
}

// -1: not enough bits staged yet (the caller rewinds and waits); -2: no
// code matches (an incomplete table's unused codes).
int Deflate64Decoder::decode_symbol(const Table& t) {
  need(15);
  std::uint16_t e = t.fast[bitbuf_ & ((1u << kFastBits) - 1)];
  if (e) {
    int len = e & 15;
    if (len > bitcnt_) return -1;
    bits(len);
    return e >> 4;
  }
  // Canonical decoding, one bit at a time, for codes longer than the table.
  std::uint64_t b = bitbuf_;
  int code = 0, first = 0, index = 0;
  for (int len = 1; len < 16; ++len) {
    if (len > bitcnt_) return -1;
    code |= int(b & 1);
    b >>= 1;
    int count = t.count[len];
    if (code - count < first) {
      bits(len);
      return t.symbols[index + (code - first)];
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -2;
}

// What may still be written without overwriting history or output not yet
// handed out.
std::size_t Deflate64Decoder::window_room() const {
  std::size_t pending = std::size_t(written_ - flushed_);
  return kWindowSize - kHistory - pending;
}

IoResult<bool> Deflate64Decoder::read_dynamic_tables() {
  if (!need(14)) return false;
  int nlit = int(bits(5)) + 257;
  int ndist = int(bits(5)) + 1;
  int ncode = int(bits(4)) + 4;
  if (nlit > 288 || ndist > 32) return bad_data("too many length or distance codes");
  std::uint8_t lengths[320] = {};
  for (int i = 0; i < ncode; ++i) {
    if (!need(3)) return false;
    lengths[kCodeLengthOrder[i]] = std::uint8_t(bits(3));
  }
  Table clen;
  if (!build(clen, lengths, 19)) return bad_data("invalid code lengths set");
  std::fill(std::begin(lengths), std::end(lengths), 0);
  int i = 0;
  while (i < nlit + ndist) {
    int sym = decode_symbol(clen);
    if (sym == -1) return false;
    if (sym < 0) return bad_data("invalid code lengths set");
    if (sym < 16) {
      lengths[i++] = std::uint8_t(sym);
      continue;
    }
    int repeat = 0;
    std::uint8_t value = 0;
    if (sym == 16) {
      if (i == 0) return bad_data("repeat with no first length");
      if (!need(2)) return false;
      value = lengths[i - 1];
      repeat = 3 + int(bits(2));
    } else if (sym == 17) {
      if (!need(3)) return false;
      repeat = 3 + int(bits(3));
    } else {
      if (!need(7)) return false;
      repeat = 11 + int(bits(7));
    }
    if (i + repeat > nlit + ndist) return bad_data("too many lengths");
    while (repeat--) lengths[i++] = value;
  }
  if (lengths[256] == 0) return bad_data("missing end-of-block code");
  if (!build(lit_, lengths, nlit) || !build(dist_, lengths + nlit, ndist))
    return bad_data("invalid literal/length or distance code lengths");
  return true;
}

IoResult<bool> Deflate64Decoder::read_block_header() {
  const Mark start = mark();
  auto restore = [&] { return rewind(start); };
  if (!need(3)) return restore();
  final_block_ = bits(1) != 0;
  std::uint32_t type = bits(2);
  if (type == 0) {
    bits(bitcnt_ & 7);
    if (!need(32)) return restore();
    std::uint32_t len = bits(16);
    std::uint32_t nlen = bits(16);
    if ((len ^ 0xFFFF) != nlen) return bad_data("stored block lengths do not match");
    stored_left_ = len;
    state_ = State::Stored;
    return true;
  }
  if (type == 1) {
    std::uint8_t lengths[320];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    std::fill(lengths + 288, lengths + 320, 5);
    build(lit_, lengths, 288);
    build(dist_, lengths + 288, 32);
    state_ = State::Huffman;
    return true;
  }
  if (type == 3) return bad_data("invalid block type");
  bool complete = HZ_TRY(read_dynamic_tables());
  if (!complete) return restore();
  state_ = State::Huffman;
  return true;
}

bool Deflate64Decoder::copy_stored() {
  while (stored_left_ > 0) {
    std::size_t room = window_room();
    if (room == 0) return false;
    if (bitcnt_ >= 8) {
      window_[written_++ & kWindowMask] = std::uint8_t(bits(8));
      --stored_left_;
      continue;
    }
    std::size_t avail = in_.size() - in_pos_;
    if (avail == 0) return false;
    std::size_t at = written_ & kWindowMask;
    std::size_t n = std::min({std::size_t(stored_left_), avail, room, kWindowSize - at});
    std::memcpy(&window_[at], &in_[in_pos_], n);
    in_pos_ += n;
    written_ += n;
    stored_left_ -= std::uint32_t(n);
  }
  state_ = final_block_ ? State::Done : State::BlockHeader;
  return true;
}

IoResult<bool> Deflate64Decoder::decode_symbols() {
  std::uint8_t* win = window_.data();
  while (window_room() >= kMaxMatch) {
    const Mark start = mark();
    auto restore = [&] { return rewind(start); };
    int sym = decode_symbol(lit_);
    if (sym == -1) return restore();
    if (sym == -2) return bad_data("invalid literal/length code");
    if (sym < 256) {
      win[written_++ & kWindowMask] = std::uint8_t(sym);
      continue;
    }
    if (sym == 256) {
      state_ = final_block_ ? State::Done : State::BlockHeader;
      return true;
    }
    int li = sym - 257;
    if (li >= 29) return bad_data("invalid literal/length code");
    if (!need(kLengthExtra[li])) return restore();
    std::size_t len = kLengthBase[li] + bits(kLengthExtra[li]);
    int dsym = decode_symbol(dist_);
    if (dsym == -1) return restore();
    if (dsym < 0) return bad_data("invalid distance code");
    if (!need(kDistExtra[dsym])) return restore();
    std::size_t dist = kDistBase[dsym] + bits(kDistExtra[dsym]);
    if (dist > written_) return bad_data("distance too far back");
    // A distance beyond 64 KiB cannot be sent (49153 + 16383 at most), and
    // the ring keeps 64 KiB of history behind what is pending: every byte
    // copied from is still in the ring.

    std::size_t to = written_ & kWindowMask;
    std::size_t from = (written_ - dist) & kWindowMask;
    // Overlapping copies (dist < len) repeat the last bytes and must go byte
    // by byte, as must copies that wrap around the ring.
    if (dist >= len && to + len <= kWindowSize && from + len <= kWindowSize) {
      std::memcpy(win + to, win + from, len);
    } else {
      for (std::size_t k = 0; k < len; ++k) win[(to + k) & kWindowMask] = win[(from + k) & kWindowMask];
    }
    written_ += len;
  }
  return false;
}

IoResult<void> Deflate64Decoder::decode() {
  for (;;) {
    switch (state_) {
      case State::Done:
        return {};
      case State::BlockHeader:
        if (!HZ_TRY(read_block_header())) return {};
        break;
      case State::Stored:
        if (!copy_stored()) return {};
        break;
      case State::Huffman:
        if (!HZ_TRY(decode_symbols())) return {};
        break;
    }
  }
}

IoResult<Deflate64Decoder::Step> Deflate64Decoder::step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                                        bool input_end) {
  Step s;
  // Staged input is bounded (kMaxStagedInput) and compacted once half of it
  // is used, so a caller feeding a large span is asked for it again.
  if (in_pos_ > 0 && (in_pos_ == in_.size() || in_pos_ >= kMaxStagedInput / 2)) {
    in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(in_pos_));
    in_pos_ = 0;
  }
  if (state_ != State::Done) {
    std::size_t take = std::min(in.size(), kMaxStagedInput - std::min(kMaxStagedInput, in_.size()));
    in_.insert(in_.end(), in.begin(), in.begin() + std::ptrdiff_t(take));
    s.consumed = take;
  } else {
    s.consumed = in.size();  // data after the final block are not ours to judge
  }
  input_end_ = input_end && s.consumed == in.size();

  for (;;) {
    while (flushed_ < written_ && s.produced < out.size()) {
      std::size_t at = flushed_ & kWindowMask;
      std::size_t n = std::min({std::size_t(written_ - flushed_), out.size() - s.produced, kWindowSize - at});
      std::memcpy(out.data() + s.produced, &window_[at], n);
      s.produced += n;
      flushed_ += n;
    }
    if (s.produced == out.size() || state_ == State::Done) break;
    std::uint64_t before = written_;
    State state_before = state_;
    std::size_t pos_before = in_pos_;
    HZ_TRY(decode());
    if (written_ == before && state_ == state_before && in_pos_ == pos_before) break;
  }
  s.done = done();
  if (!s.done && s.produced == 0 && input_end_ && !out.empty())
    return unexpected(IoError::make(IoErrorKind::UnexpectedEof, "unexpected end of Deflate64 data"));
  return s;
}

namespace {

class Deflate64Reader final : public StepDecoder {
 public:
  explicit Deflate64Reader(std::unique_ptr<Reader> input) : StepDecoder(std::move(input), 64 * 1024) {}

 protected:
  IoResult<DecodeStep> step(std::span<std::uint8_t> out) override {
    auto in = HZ_TRY(input_.fill_buf());
    auto s = HZ_TRY(decoder_.step(in, out, in.empty()));
    input_.consume(s.consumed);
    if (s.produced > 0 || s.done) return DecodeStep{s.produced, s.done};
    if (s.consumed > 0) return DecodeStep{};
    if (!in.empty())
      return unexpected(IoError::make(IoErrorKind::InvalidData, "invalid Deflate64 data: decoder stalled"));
    // The decoder answers the truncation itself; a step that cannot move at
    // the end of the input is the same failure.
    return unexpected(IoError::make(IoErrorKind::UnexpectedEof, "unexpected end of Deflate64 data"));
  }

 private:
  Deflate64Decoder decoder_;
};

}  // namespace

std::unique_ptr<Reader> make_deflate64_decoder(std::unique_ptr<Reader> input) {
  return std::make_unique<Deflate64Reader>(std::move(input));
}

}  // namespace hz::codec
