#include "codec/bzip2_blocks.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "codec/bzip2_coder.h"
#include "codec/bzip2_streams.h"

namespace hz::codec {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr std::uint64_t kEndMagic = 0x177245385090;
// The input is read in blocks of the single-threaded decoder's size.
constexpr std::size_t kReadBlock = 8 * 1024;
// Held input is dropped in steps of at least this.
constexpr std::size_t kTrimStep = 4 * 1024 * 1024;
// Looking for the end of a block gives up after this many bytes; no encoder
// writes a block nearly that long (see max_block_bits).
constexpr std::size_t kProbeLimit = 32 * 1024 * 1024;
constexpr std::size_t kProbeStep = 64 * 1024;
// What a block may decode to when it is decoded into memory on the reading
// thread (near the input's end); a block cannot reach it.
constexpr std::size_t kMaxHeldOutput = 64 * 1024 * 1024;

// The most bits a block takes as encoders write it: at most 900,000 symbols
// of at most 20 bits, the selectors, the code tables and the header.
constexpr std::uint64_t kMaxBlockBits = 18'400'000;

enum class Mark : std::uint8_t { Block, End };

// A place where a block magic or the end-of-stream magic stands, at any bit.
// Only a guess: the same bits may occur inside a block.
struct Candidate {
  std::uint64_t bit = 0;
  Mark mark = Mark::Block;
};

std::uint32_t rotl1(std::uint32_t v) { return (v << 1) | (v >> 31); }

// n (1 to 57) bits of d from bit `bit` on, most significant first; bits
// past the end read as zero.
std::uint64_t bits_at(const Bytes& d, std::uint64_t bit, unsigned n) {
  std::uint64_t byte = bit / 8;
  std::uint64_t w = 0;
  if (byte + 8 <= d.size()) {
    std::memcpy(&w, d.data() + byte, 8);
    w = __builtin_bswap64(w);
  } else {
    for (std::uint64_t i = byte; i < byte + 8; ++i) w = (w << 8) | (i < d.size() ? d[i] : 0);
  }
  return (w << (bit % 8)) >> (64 - n);
}

// Bytes that can stand second in a magic at some bit offset: a quick filter
// before the full comparison.
struct MagicFilter {
  std::array<bool, 256> hit{};
  MagicFilter() {
    for (unsigned k = 0; k < 8; ++k) {
      hit[(kBlockMagic >> (32 + k)) & 0xFF] = true;
      hit[(kEndMagic >> (32 + k)) & 0xFF] = true;
    }
  }
};
const MagicFilter kFilter;

// Appends `count` bytes made of d's bits from bit `bit` on.
void append_shifted(Bytes& out, const Bytes& d, std::uint64_t bit, std::uint64_t count) {
  std::size_t at = out.size();
  out.resize(at + count);
  const std::uint8_t* src = d.data() + bit / 8;
  unsigned r = bit % 8;
  if (r == 0) {
    std::memcpy(out.data() + at, src, count);
    return;
  }
  for (std::uint64_t j = 0; j < count; ++j) {
    unsigned next = bit / 8 + j + 1 < d.size() ? src[j + 1] : 0;
    out[at + j] = static_cast<std::uint8_t>((src[j] << r) | (next >> (8 - r)));
  }
}

class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}
  void put(std::uint64_t v, unsigned n) {  // n ≤ 32
    if (n == 0) return;
    acc_ = (acc_ << n) | (v & ((std::uint64_t{1} << n) - 1));
    bits_ += n;
    while (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(acc_ >> bits_));
    }
  }
  void finish() {
    if (bits_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - bits_)));
    bits_ = 0;
  }

 private:
  Bytes& out_;
  std::uint64_t acc_ = 0;
  unsigned bits_ = 0;
};

std::array<std::uint8_t, 4> stream_header(int level) { return {'B', 'Z', 'h', static_cast<std::uint8_t>('0' + level)}; }

// The bits [from, to) of d (a block, from its magic on) as a stream of their
// own: the header, the block, the end-of-stream magic and a stream CRC equal
// to the block's. It decodes whole only when the block ends exactly at `to`
// with its CRC right.
Bytes one_block_stream(const Bytes& d, std::uint64_t from, std::uint64_t to, int level, std::uint32_t crc) {
  auto header = stream_header(level);
  Bytes out(header.begin(), header.end());
  out.reserve((to - from) / 8 + 16);
  std::uint64_t n = to - from;
  append_shifted(out, d, from, n / 8);
  BitWriter w(out);
  if (n % 8) w.put(bits_at(d, from + n / 8 * 8, n % 8), n % 8);
  w.put(kEndMagic >> 16, 32);
  w.put(kEndMagic & 0xFFFF, 16);
  w.put(crc, 32);
  w.finish();
  return out;
}

// A stream header, then the input's bits from bit `shift` of its first held
// byte on, moved to whole bytes. At the input's end a last partial byte is
// dropped, or filled up with the low bits of `pad`.
class ShiftedReader final : public Reader {
 public:
  ShiftedReader(int level, Bytes held, unsigned shift, std::unique_ptr<Reader> rest, std::optional<IoError> failure,
                std::optional<std::uint8_t> pad)
      : header_(stream_header(level)),
        held_(std::move(held)),
        shift_(shift),
        rest_(std::move(rest)),
        failure_(std::move(failure)),
        pad_(pad) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    std::size_t got = 0;
    while (got < buf.size() && header_pos_ < header_.size()) buf[got++] = header_[header_pos_++];
    while (got < buf.size()) {
      std::size_t need = shift_ ? 2 : 1;
      if (held_.size() - pos_ >= need) {
        std::size_t n = std::min(buf.size() - got, held_.size() - pos_ - (need - 1));
        for (std::size_t i = 0; i < n; ++i) {
          unsigned next = shift_ ? held_[pos_ + i + 1] >> (8 - shift_) : 0;
          buf[got + i] = static_cast<std::uint8_t>((held_[pos_ + i] << shift_) | next);
        }
        got += n;
        pos_ += n;
        continue;
      }
      if (!ended_) {
        refill();
        continue;
      }
      if (shift_ && pad_ && pos_ < held_.size()) {
        buf[got++] = static_cast<std::uint8_t>((held_[pos_] << shift_) | (*pad_ & ((1u << shift_) - 1)));
        pos_ = held_.size();
        continue;
      }
      break;
    }
    if (got > 0) return got;
    if (failure_) return unexpected(*failure_);
    return std::size_t{0};
  }

 private:
  void refill() {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
    if (!rest_ || failure_) {
      ended_ = true;
      return;
    }
    append_read(*rest_, kReadBlock, held_, ended_, failure_);
  }

  std::array<std::uint8_t, 4> header_;
  std::size_t header_pos_ = 0;
  Bytes held_;
  std::size_t pos_ = 0;
  unsigned shift_;
  std::unique_ptr<Reader> rest_;
  std::optional<IoError> failure_;
  std::optional<std::uint8_t> pad_;
  bool ended_ = false;
};

struct Piece {
  std::uint64_t start = 0;  // bit of its block magic
  Candidate end;            // the next magic
  int level = 0;
  std::uint32_t crc = 0;  // the CRC the block states
  Bytes input;            // the block as a stream of its own
  Bytes output;
  std::atomic<std::uint64_t> memory{0};  // see piece_memory
  bool whole = false;                    // decoded as exactly that one block, CRC checked
  std::thread worker;
};

void decode_piece(Piece& piece, const std::atomic<bool>& stop) {
  piece.whole = decode_whole_stream(piece.input, piece.output, kMaxPieceOutput, stop);
  // Its own copy of the input goes; the bytes it was cut from stay held.
  std::uint64_t input = piece.input.size();
  piece.input = Bytes();
  piece.memory = input + piece.output.capacity();
}

// How far libbzip2 got with a block fed bit for bit from its magic on, with
// no output asked for: it stops as soon as the block's data is complete.
struct Probe {
  enum Kind : std::uint8_t { Complete, Failed, Stalled, TooLong } kind = Failed;
  std::uint64_t consumed = 0;  // bytes taken, the stream header's four included (Complete)
};

struct Decoded {
  Bytes data;
  std::optional<IoError> failure;
};

// Reads a reader to its end or failure, up to `limit` bytes (nullopt past it).
std::optional<Decoded> decode_to_memory(Reader& r, std::size_t limit) {
  Decoded out;
  for (;;) {
    std::size_t old = out.data.size();
    if (old > limit) return std::nullopt;
    out.data.resize(old + 256 * 1024);
    auto n = r.read(std::span<std::uint8_t>(out.data.data() + old, 256 * 1024));
    out.data.resize(old + (n ? *n : 0));
    if (!n) {
      out.failure = std::move(n).error();
      return out;
    }
    if (*n == 0) return out;
  }
}

bool same_failure(const std::optional<IoError>& a, const std::optional<IoError>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->kind == b->kind && a->text() == b->text());
}

class Bzip2BlocksDecoder final : public Reader {
 public:
  Bzip2BlocksDecoder(std::unique_ptr<Reader> input, unsigned threads)
      : input_(std::move(input)), in_flight_(pieces_in_flight(threads)) {}
  ~Bzip2BlocksDecoder() override { stop_workers(); }
  Bzip2BlockCounts counts() const { return counts_; }

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    std::size_t got = 0;
    while (got < buf.size()) {
      auto out = buf.subspan(got);
      if (current_) {
        std::size_t n = std::min(out.size(), current_->output.size() - handed_);
        std::memcpy(out.data(), current_->output.data() + handed_, n);
        got += n;
        handed_ += n;
        if (handed_ == current_->output.size()) {
          ++counts_.from_workers;
          finish_block(current_->end, current_->crc);
          spare_.keep(std::move(current_->output));
          current_.reset();
        }
        continue;
      }
      if (sub_) {
        auto n = sub_->read(out);
        if (!n) {
          if (got > 0) break;  // the sub-decoder answers its failure again
          return unexpected(std::move(n).error());
        }
        if (*n > 0) {
          got += *n;
          continue;
        }
        sub_.reset();
        if (sub_last_)
          at_ = At::Done;
        else
          finish_block(sub_end_, sub_crc_);
        continue;
      }
      if (held_) {
        if (got > 0) break;
        return unexpected(*held_);
      }
      if (at_ == At::Done) break;
      if (failure_ && failure_->is_cancel()) {
        // Cancelled: no need to decode what is in flight only to reach it.
        stop_workers();
        held_ = failure_;
        continue;
      }
      step();
    }
    return got;
  }

 private:
  enum class At : std::uint8_t { StreamStart, Block, StreamEnd, Done };

  void step() {
    switch (at_) {
      case At::StreamStart:
        start_stream();
        break;
      case At::Block:
        next_block();
        break;
      case At::StreamEnd:
        end_stream();
        break;
      case At::Done:
        break;
    }
  }

  // --- the input held in memory, from the walk's position on

  bool input_over() const { return input_end_ || failure_.has_value(); }
  std::uint64_t end_byte() const { return base_ + buf_.size(); }
  std::uint64_t bits(std::uint64_t bit, unsigned n) const { return bits_at(buf_, bit - 8 * base_, n); }

  void read_more() {
    if (!input_over()) append_read(*input_, kReadBlock, buf_, input_end_, failure_);
  }

  // Reads until the byte before `byte` is held, or the input is over.
  void ensure(std::uint64_t byte) {
    while (end_byte() < byte && !input_over()) read_more();
  }

  Bytes held_from(std::uint64_t byte) const {
    return Bytes(buf_.begin() + static_cast<std::ptrdiff_t>(byte - base_), buf_.end());
  }

  void trim() {
    std::uint64_t keep = std::min(pos_ / 8, scan_byte_);
    if (keep - base_ < kTrimStep) return;
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(keep - base_));
    base_ = keep;
  }

  std::optional<Mark> magic_at(std::uint64_t bit) const {
    if (bit < 8 * base_ || bit + 48 > 8 * end_byte()) return std::nullopt;
    std::uint64_t v = bits(bit, 48);
    if (v == kBlockMagic) return Mark::Block;
    if (v == kEndMagic) return Mark::End;
    return std::nullopt;
  }

  // Finds the magics in the bytes held and not yet looked at.
  void scan() {
    std::uint64_t end = end_byte();
    for (; scan_byte_ + 1 < end; ++scan_byte_) {
      if (scan_byte_ + 7 > end && !input_over()) break;  // wait for a whole magic's bytes
      if (!kFilter.hit[buf_[scan_byte_ + 1 - base_]]) continue;
      for (unsigned k = 0; k < 8; ++k) {
        std::uint64_t bit = scan_byte_ * 8 + k;
        if (auto m = magic_at(bit)) cands_.push_back({bit, *m});
      }
    }
  }

  // --- blocks decoded ahead on worker threads

  // Keeps up to in_flight_ pieces decoding: each from a block magic to the
  // next magic found.
  void launch() {
    for (;;) {
      while (!cands_.empty() && (cands_.front().bit < pos_ || cands_.front().mark == Mark::End)) {
        if (cands_.front().mark == Mark::End && cands_.front().bit >= pos_) guess_next_level(cands_.front().bit);
        cands_.pop_front();
      }
      if (pieces_.size() >= in_flight_) return;
      if (cands_.size() >= 2) {
        if (!launch_piece(cands_[0], cands_[1])) return;  // no room until a piece is handed out
        cands_.pop_front();
        continue;
      }
      if (input_over() || end_byte() - pos_ / 8 >= lookahead()) {
        scan();
        if (cands_.size() >= 2) continue;
        return;
      }
      read_more();
      scan();
    }
  }

  std::uint64_t lookahead() const { return (in_flight_ + 1) * (kMaxBlockBits / 8); }

  // The stream after an end-of-stream magic likely has the level its header
  // states.
  void guess_next_level(std::uint64_t end_bit) {
    std::uint64_t q = (end_bit + 80 + 7) / 8;
    if (q + 4 > end_byte()) return;
    const std::uint8_t* h = buf_.data() + (q - base_);
    if (h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9') guess_level_ = h[3] - '0';
  }

  // Starts a worker on the bits between two magics; false when there is no
  // room for it yet.
  bool launch_piece(const Candidate& from, const Candidate& to) {
    // Too short for a block, or longer than any: the walk decodes it itself.
    if (to.bit < from.bit + 80 || to.bit - from.bit > kMaxBlockBits) return true;
    // The input is held twice: where it was read and the piece's own copy.
    std::uint64_t memory = piece_memory(2 * ((to.bit - from.bit) / 8 + 16), guess_level_);
    // The piece takes the spare buffer, which its own charge covers.
    if (!piece_fits(held_memory() - spare_.held(), memory)) return false;
    auto piece = std::make_unique<Piece>();
    piece->output = spare_.take();
    piece->start = from.bit;
    piece->end = to;
    piece->level = guess_level_;
    piece->crc = static_cast<std::uint32_t>(bits(from.bit + 48, 32));
    piece->input = one_block_stream(buf_, from.bit - 8 * base_, to.bit - 8 * base_, guess_level_, piece->crc);
    piece->memory = memory;
    start_piece(pieces_, std::move(piece), [this](Piece& p) { decode_piece(p, stop_); });
    return true;
  }

  // What the pieces in work, the one being handed out and the spare buffer
  // hold.
  std::uint64_t held_memory() const {
    std::uint64_t held = spare_.held() + (current_ ? current_->memory.load() : 0);
    for (const auto& p : pieces_) held += p->memory;
    return held;
  }

  void stop_workers() {
    stop_pieces(pieces_, stop_);
    pieces_.clear();
    cands_.clear();
  }

  // --- the walk along the stream, on the reading thread

  // At a byte where a stream starts (or the data may end).
  void start_stream() {
    std::uint64_t p = pos_ / 8;
    ensure(p + 10);
    std::uint64_t have = end_byte() - p;
    if (have == 0 && input_end_ && !failure_ && !first_stream_ && confirm_end()) {
      at_ = At::Done;
      return;
    }
    if (have >= 10) {
      const std::uint8_t* h = buf_.data() + (p - base_);
      if (h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9' &&
          bits((p + 4) * 8, 48) == kBlockMagic) {
        level_ = h[3] - '0';
        guess_level_ = level_;
        combined_ = 0;
        first_stream_ = false;
        pos_ = (p + 4) * 8;
        scan_byte_ = std::max(scan_byte_, p);
        at_ = At::Block;
        return;
      }
    }
    // Anything else (no header, an empty stream, too little input) goes to
    // the single-threaded decoder, which starts a stream exactly here too.
    hand_over(make_bzip2_single_decoder(std::make_unique<ChainReader>(held_from(p), std::move(input_), failure_)));
  }

  // The single-threaded decoder asks its input once more after a stream's
  // end; so does this one, which also notices a cancel set meanwhile.
  bool confirm_end() {
    input_end_ = false;
    read_more();
    return input_end_;
  }

  // At a block's magic, as the single-threaded decoder would read it.
  void next_block() {
    std::uint64_t s = pos_;
    trim();
    // Pieces before this block (cut at a magic inside data) make room first.
    while (!pieces_.empty() && pieces_.front()->start < s) {
      if (pieces_.front()->worker.joinable()) pieces_.front()->worker.join();
      pieces_.pop_front();
    }
    launch();
    if (!pieces_.empty() && pieces_.front()->start == s) {
      Piece& p = *pieces_.front();
      if (p.worker.joinable()) p.worker.join();
      if (p.whole && p.level == level_) {
        current_ = std::move(pieces_.front());
        pieces_.pop_front();
        handed_ = 0;
        return;
      }
    }
    decode_on_caller(s);
  }

  // The block at s did not come whole from a worker: a magic inside its data
  // cut it short, it is too large for one, or it is damaged. Find where its
  // data ends; if a magic stands there, decode exactly that block, streaming.
  // Otherwise the single-threaded decoder fails in or right after this block,
  // and decoding from here on the same way gives its bytes and failure.
  void decode_on_caller(std::uint64_t s) {
    ++counts_.on_caller;
    Probe probe = probe_block(s, std::nullopt);
    if (probe.kind == Probe::Complete) {
      std::uint64_t last = s + 8 * (probe.consumed - 4);
      for (std::uint64_t c = last - 7; c <= last; ++c) {
        if (auto m = magic_at(c)) {
          auto crc = static_cast<std::uint32_t>(bits(s + 48, 32));
          sub_ = make_bzip2_single_decoder(
              std::make_unique<MemoryReader>(one_block_stream(buf_, s - 8 * base_, c - 8 * base_, level_, crc)));
          sub_last_ = false;
          sub_end_ = {c, *m};
          sub_crc_ = crc;
          return;
        }
      }
    }
    decode_rest(s, probe);
  }

  // Feeds libbzip2 the block at s (after a stream header of its level) until
  // its data is complete, it fails, or the input is over. At the input's end
  // a last partial byte is dropped, or filled up with `pad`.
  Probe probe_block(std::uint64_t s, std::optional<std::uint8_t> pad) {
    Bzip2Decompressor bz;
    bz.init();
    if (!bz.ready()) return {Probe::Failed};
    auto header = stream_header(level_);
    Bytes chunk(header.begin(), header.end());
    std::uint64_t fed = s;
    bool padded = false;
    std::uint64_t consumed = 0;
    for (;;) {
      if ((fed - s) / 8 > kProbeLimit) return {Probe::TooLong};
      ensure((fed + 7) / 8 + kProbeStep + 1);
      std::uint64_t count = std::min<std::uint64_t>((8 * end_byte() - fed) / 8, kProbeStep);
      append_shifted(chunk, buf_, fed - 8 * base_, count);
      fed += 8 * count;
      if (count == 0 && pad && !padded && fed < 8 * end_byte()) {
        unsigned m = static_cast<unsigned>(8 * end_byte() - fed);
        chunk.push_back(static_cast<std::uint8_t>((bits(fed, m) << (8 - m)) | (*pad & ((1u << (8 - m)) - 1))));
        padded = true;
      }
      if (chunk.empty()) return {Probe::Stalled};
      // No room for output: the step stops at the block's end.
      CoderStep step = bz.step(chunk, {});
      consumed += step.consumed;
      if (step.status != CoderStatus::Ok) return {Probe::Failed};
      if (step.consumed < chunk.size()) return {Probe::Complete, consumed};
      chunk.clear();
    }
  }

  // From the block at s on, decode as the single-threaded decoder does: it
  // stops in this block or at the magic after it. Only the last bits of an
  // input that ends here need care: the block's bits are moved to whole
  // bytes, and the single-threaded decoder sees the input's last byte whole
  // while the moved bits end in a partial byte. Filling it with zeros and
  // with ones tells whether those missing bits matter: where both give the
  // same, that is the answer; otherwise the single-threaded decoder needed
  // bits past the input's end and stopped there.
  void decode_rest(std::uint64_t s, const Probe& probe) {
    unsigned shift = s % 8;
    if (shift != 0 && input_over() && probe.kind != Probe::TooLong) {
      auto zeros = decode_held(s, 0x00);
      auto ones = decode_held(s, 0xFF);
      if (zeros && ones) {
        bool same_data = zeros->data == ones->data;
        std::optional<IoError> failure = zeros->failure;
        if (!same_data || !same_failure(zeros->failure, ones->failure))
          failure = failure_ ? *failure_ : bzip2_unfinished();
        hand_over(
            std::make_unique<ChainReader>(same_data ? std::move(zeros->data) : Bytes{}, nullptr, std::move(failure)));
        return;
      }
    }
    hand_over(make_bzip2_single_decoder(
        std::make_unique<ShiftedReader>(level_, held_from(s / 8), shift, std::move(input_), failure_, std::nullopt)));
  }

  std::optional<Decoded> decode_held(std::uint64_t s, std::uint8_t pad) {
    auto reader = make_bzip2_single_decoder(
        std::make_unique<ShiftedReader>(level_, held_from(s / 8), s % 8, nullptr, failure_, pad));
    return decode_to_memory(*reader, kMaxHeldOutput);
  }

  void hand_over(std::unique_ptr<Reader> rest) {
    stop_workers();
    sub_ = std::move(rest);
    sub_last_ = true;
  }

  // A block has been handed out whole; `end` is the magic after it.
  void finish_block(const Candidate& end, std::uint32_t crc) {
    combined_ = rotl1(combined_) ^ crc;
    pos_ = end.bit;
    scan_byte_ = std::max(scan_byte_, pos_ / 8);
    at_ = end.mark == Mark::Block ? At::Block : At::StreamEnd;
  }

  // At the end-of-stream magic: the stream's CRC, then the next stream.
  void end_stream() {
    std::uint64_t e = pos_;
    ensure((e + 80 + 7) / 8);
    if (8 * end_byte() < e + 80) {
      held_ = failure_ ? *failure_ : bzip2_unfinished();
      return;
    }
    if (bits(e + 48, 32) != combined_) {
      held_ = bzip2_failure(BZ_DATA_ERROR);
      return;
    }
    pos_ = (e + 80 + 7) / 8 * 8;
    at_ = At::StreamStart;
  }

  std::unique_ptr<Reader> input_;
  std::optional<IoError> failure_;  // reading the input failed (held until the walk gets there)
  bool input_end_ = false;
  Bytes buf_;  // input from byte base_ on
  std::uint64_t base_ = 0;
  std::uint64_t scan_byte_ = 0;  // the next byte to look for magics at
  std::deque<Candidate> cands_;
  std::deque<std::unique_ptr<Piece>> pieces_;
  std::size_t in_flight_;
  std::atomic<bool> stop_{false};
  int guess_level_ = 9;

  At at_ = At::StreamStart;
  bool first_stream_ = true;
  std::uint64_t pos_ = 0;  // bit: a stream start (byte), a block magic or the end-of-stream magic
  int level_ = 9;
  std::uint32_t combined_ = 0;
  std::unique_ptr<Piece> current_;  // a block being handed out
  std::size_t handed_ = 0;
  SpareOutput spare_;
  std::unique_ptr<Reader> sub_;  // a block (or the rest) decoded on this thread
  bool sub_last_ = false;        // the sub-decoder decodes the rest; else one block ending at sub_end_
  Candidate sub_end_;
  std::uint32_t sub_crc_ = 0;
  std::optional<IoError> held_;  // the failure to answer
  Bzip2BlockCounts counts_;
};

}  // namespace

std::unique_ptr<Reader> make_bzip2_blocks_decoder(std::unique_ptr<Reader> input, unsigned threads) {
  return std::make_unique<Bzip2BlocksDecoder>(std::move(input), threads);
}

Bzip2BlockCounts bzip2_block_counts(const Reader& decoder) {
  auto* d = dynamic_cast<const Bzip2BlocksDecoder*>(&decoder);
  return d ? d->counts() : Bzip2BlockCounts{};
}

}  // namespace hz::codec
