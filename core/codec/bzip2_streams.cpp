#include "codec/bzip2_streams.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/bzip2_blocks.h"
#include "codec/bzip2_coder.h"
#include "codec/decode_ahead.h"
#include "io/append_read.h"

namespace hz::codec {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The input is read in blocks of the single-threaded decoder's size.
constexpr std::size_t kReadBlock = 8 * 1024;
// A piece longer than this without a further stream start is a stream of
// many blocks: it and the rest go to the block decoder.
constexpr std::size_t kMaxPiece = 2 * 1024 * 1024;
constexpr std::size_t kOutputStep = 256 * 1024;
constexpr std::size_t kStartSize = 10;

// "BZh", a level digit, then the magic of a first block or of the stream's
// end. Only a guess: the same bytes may occur inside compressed data.
bool stream_start_at(const Bytes& d, std::size_t i) {
  static constexpr std::uint8_t kBlock[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  static constexpr std::uint8_t kEnd[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
  if (d.size() - i < kStartSize) return false;
  if (d[i] != 'B' || d[i + 1] != 'Z' || d[i + 2] != 'h' || d[i + 3] < '1' || d[i + 3] > '9') return false;
  const std::uint8_t* m = d.data() + i + 4;
  return std::equal(m, m + 6, kBlock) || std::equal(m, m + 6, kEnd);
}

struct Piece {
  Bytes input;
  Bytes output;
  std::atomic<std::uint64_t> memory{0};  // see piece_memory
  bool whole = false;                    // decoded as one stream ending exactly at the piece's end, CRCs checked
  std::thread worker;
};

void decode_piece(Piece& piece, const std::atomic<bool>& stop) {
  piece.whole = decode_whole_stream(piece.input, piece.output, kMaxPieceOutput, stop);
  piece.memory = piece.input.size() + piece.output.capacity();
}

class Bzip2StreamsDecoder final : public Reader {
 public:
  Bzip2StreamsDecoder(std::unique_ptr<Reader> input, unsigned threads)
      : input_(std::move(input)), threads_(threads), in_flight_(pieces_in_flight(threads)) {}
  ~Bzip2StreamsDecoder() override { stop_workers(); }
  bool threaded() const { return threaded_ || (single_ && bzip2_block_counts(*single_).from_workers > 0); }

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (!started_) start();
    std::size_t got = 0;
    while (got < buf.size()) {
      if (failure_ && failure_->is_cancel() && !single_) {
        // No need to decode what is in flight only to reach the same failure.
        stop_workers();
        pieces_.clear();
        pending_.clear();
        single_ = std::make_unique<ChainReader>(Bytes{}, nullptr, failure_);
      }
      if (single_) {
        if (got > 0) break;
        return single_->read(buf);
      }
      launch_pieces();
      if (pieces_.empty()) {
        if (input_end_ && pending_.empty()) break;  // every stream handed out
        fall_back();
        continue;
      }
      Piece& piece = *pieces_.front();
      if (piece.worker.joinable()) piece.worker.join();
      if (!piece.whole) {
        fall_back();
        continue;
      }
      std::size_t n = std::min(buf.size() - got, piece.output.size() - handed_);
      std::memcpy(buf.data() + got, piece.output.data() + handed_, n);
      got += n;
      handed_ += n;
      if (handed_ == piece.output.size()) {
        threaded_ = true;
        spare_.keep(std::move(piece.output));
        pieces_.pop_front();
        handed_ = 0;
      }
    }
    return got;
  }

 private:
  // The first piece decides: a second stream start within it makes the
  // threaded way worth it, anything else goes to the single decoder.
  void start() {
    started_ = true;
    auto end = next_piece_end();
    if (!end || (input_end_ && *end == pending_.size())) {
      fall_back();
      return;
    }
    launch(*end);
  }

  void launch_pieces() {
    while (!scan_stopped_ && pieces_.size() < in_flight_) {
      auto end = next_piece_end();
      // The piece takes the spare buffer, which its own charge covers.
      if (!end || !piece_fits(held_memory() - spare_.held(), piece_memory(*end, stream_level(pending_)))) break;
      launch(*end);
    }
  }

  std::uint64_t held_memory() const {
    std::uint64_t held = spare_.held();
    for (const auto& p : pieces_) held += p->memory;
    return held;
  }

  // Length of the next piece at the front of pending_: up to the next stream
  // start, or to the end of the input. None when the piece is too long or
  // reading failed (scanning stops), or when the input is over.
  std::optional<std::size_t> next_piece_end() {
    for (;;) {
      while (scan_pos_ + kStartSize <= pending_.size()) {
        const std::uint8_t* from = pending_.data() + scan_pos_;
        auto* hit =
            static_cast<const std::uint8_t*>(std::memchr(from, 'B', pending_.size() - kStartSize + 1 - scan_pos_));
        if (!hit) {
          scan_pos_ = pending_.size() - kStartSize + 1;
          break;
        }
        std::size_t at = static_cast<std::size_t>(hit - pending_.data());
        if (stream_start_at(pending_, at)) return at;
        scan_pos_ = at + 1;
      }
      if (input_end_) {
        if (pending_.empty()) return std::nullopt;
        return pending_.size();
      }
      if (failure_ || pending_.size() >= kMaxPiece) {
        scan_stopped_ = true;
        return std::nullopt;
      }
      auto n = append_read(*input_, pending_, kReadBlock);
      if (!n)
        failure_ = std::move(n).error();
      else if (*n == 0)
        input_end_ = true;
    }
  }

  void launch(std::size_t length) {
    auto piece = std::make_unique<Piece>();
    piece->input.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
    piece->output = spare_.take();
    // The piece's input is taken out of pending_, so it is held once.
    piece->memory = piece_memory(length, stream_level(pending_));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
    scan_pos_ = 1;
    start_piece(pieces_, std::move(piece), [this](Piece& p) { decode_piece(p, stop_); });
  }

  void stop_workers() { stop_pieces(pieces_, stop_); }

  // From the first piece not handed out, everything goes through the block
  // decoder, which starts a stream exactly there too and answers as the
  // single-threaded decoder does.
  void fall_back() {
    stop_workers();
    Bytes head;
    for (auto& p : pieces_) head.insert(head.end(), p->input.begin(), p->input.end());
    head.insert(head.end(), pending_.begin(), pending_.end());
    pieces_.clear();
    pending_.clear();
    single_ = make_bzip2_blocks_decoder(std::make_unique<ChainReader>(std::move(head), std::move(input_), failure_),
                                        threads_);
  }

  std::unique_ptr<Reader> input_;
  unsigned threads_;
  std::size_t in_flight_;
  Bytes pending_;             // read from the input, not yet in a piece
  std::size_t scan_pos_ = 1;  // where the search for the next stream start goes on
  std::optional<IoError> failure_;
  bool input_end_ = false;
  bool scan_stopped_ = false;
  bool started_ = false;
  bool threaded_ = false;  // a piece decoded by a worker has been handed out
  std::deque<std::unique_ptr<Piece>> pieces_;
  std::size_t handed_ = 0;  // bytes of the front piece's output handed out
  SpareOutput spare_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<Reader> single_;
};

}  // namespace

IoResult<std::size_t> ChainReader::read(std::span<std::uint8_t> buf) {
  if (pos_ < head_.size()) {
    std::size_t n = std::min(buf.size(), head_.size() - pos_);
    std::memcpy(buf.data(), head_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  if (failure_) return unexpected(*failure_);
  return rest_ ? rest_->read(buf) : IoResult<std::size_t>(std::size_t{0});
}

std::uint64_t piece_memory(std::uint64_t input, int level) {
  constexpr std::uint64_t kTables = 64 * 1024;
  return input + kMaxPieceOutput + std::uint64_t{400'000} * static_cast<unsigned>(level) + kTables;
}

int stream_level(std::span<const std::uint8_t> data) {
  if (data.size() >= 4 && data[0] == 'B' && data[1] == 'Z' && data[2] == 'h' && data[3] >= '1' && data[3] <= '9')
    return data[3] - '0';
  return 9;
}

std::size_t pieces_in_flight(unsigned threads) {
  std::uint64_t fit = kBzip2DecodeAheadMemory / piece_memory(0, 1);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(std::uint64_t{threads} + 1, 1, fit));
}

bool piece_fits(std::uint64_t held, std::uint64_t memory) {
  return held == 0 || held + memory <= kBzip2DecodeAheadMemory;
}

void start_worker(std::thread& worker, std::function<void()> work) {
  try {
    worker = std::thread(work);
  } catch (const std::system_error&) {
    work();
  }
}

void append_read(Reader& input, std::size_t block, std::vector<std::uint8_t>& to, bool& ended,
                 std::optional<IoError>& failure) {
  std::size_t old = to.size();
  to.resize(old + block);
  auto n = input.read(std::span<std::uint8_t>(to.data() + old, block));
  to.resize(old + (n ? *n : 0));
  if (!n)
    failure = std::move(n).error();
  else if (*n == 0)
    ended = true;
}

bool decode_whole_stream(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output, std::size_t max_output,
                         const std::atomic<bool>& stop) {
  Bzip2Decompressor bz;
  bz.init();
  if (!bz.ready()) return false;
  // Room for all it may decode at once: growing by steps would hold the old
  // and the new buffer together.
  output.reserve(max_output);
  bool whole = false;
  while (!stop.load(std::memory_order_relaxed) && output.size() < max_output) {
    std::size_t old = output.size();
    std::size_t step = std::min(kOutputStep, max_output - old);
    output.resize(old + step);
    CoderStep s = bz.step(input, std::span(output).subspan(old));
    input = input.subspan(s.consumed);
    output.resize(old + s.produced);
    if (s.status == CoderStatus::End) {
      whole = input.empty();
      break;
    }
    if (s.status != CoderStatus::Ok || !s.moved() || (input.empty() && s.produced < step))
      break;  // damaged, or input over with the stream unfinished
  }
  if (!whole) output = std::vector<std::uint8_t>();  // of no use: give it back at once
  return whole;
}

std::unique_ptr<Reader> make_bzip2_streams_decoder(std::unique_ptr<Reader> input, unsigned threads) {
  return std::make_unique<Bzip2StreamsDecoder>(std::move(input), threads);
}

bool bzip2_streams_threaded(const Reader& decoder) {
  auto* d = dynamic_cast<const Bzip2StreamsDecoder*>(&decoder);
  return d && d->threaded();
}

}  // namespace hz::codec
