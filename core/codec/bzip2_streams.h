// The ways of the bzip2 decoder: one stream after another on the calling
// thread, a file of many streams (as parallel compressors write it) decoded
// stream by stream on several threads, and the blocks of one stream decoded
// on several threads (bzip2_blocks.h). Also the pieces they share.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "io/stream.h"

namespace hz::codec {

// Decodes stream after stream on the calling thread.
std::unique_ptr<Reader> make_bzip2_single_decoder(std::unique_ptr<Reader> input);

// Splits the input where a stream seems to start and decodes the pieces on up
// to `threads` threads. A piece counts only when it decodes as exactly one
// whole stream; at the first piece that does not, the rest of the input goes
// to the block-parallel decoder, which gives the bytes and failures of the
// single-threaded decoder. So does an input without a second stream start
// within its first piece, from the start.
std::unique_ptr<Reader> make_bzip2_streams_decoder(std::unique_ptr<Reader> input, unsigned threads);
// Whether a stream or block decoded on a worker thread has been handed out.
bool bzip2_streams_threaded(const Reader& decoder);

// The failure of a libbzip2 return code, and of input that ends inside a
// stream.
IoError bzip2_failure(int rc);
IoError bzip2_unfinished();

// Decodes `input` as one bzip2 stream into `output`, up to max_output bytes
// (the output never holds more). True when it is exactly one whole stream,
// ending at the input's end, its CRCs checked; anything else (or `stop` set)
// answers false and the output is left empty.
bool decode_whole_stream(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output, std::size_t max_output,
                         const std::atomic<bool>& stop);

// The most a piece decoded on a worker may decode to; one that decodes to
// more is left to the reading thread, which streams it. Blocks as encoders
// write them decode to about 900 kB unless their data has long runs.
inline constexpr std::size_t kMaxPieceOutput = 2 * 1024 * 1024;
// What a piece may hold while a worker decodes it: `input` bytes of input,
// its output, and libbzip2's state for a stream of `level` (its header's
// digit: four bytes per symbol, 100,000 symbols per level, and tables).
// Level 9 costs over half as much again as level 5, so a piece is charged
// for its own level, not the largest. Once decoded, a piece is charged what
// it still holds: its output buffer, and its input where that is kept.
std::uint64_t piece_memory(std::uint64_t input, int level);
// The level a bzip2 stream's header states, or 9 (the most a stream may
// need) when `data` does not start with a header.
int stream_level(std::span<const std::uint8_t> data);
// The pieces a decoder keeps in flight with `threads` threads: one more than
// the threads, and no more than kBzip2DecodeAheadMemory holds of the
// smallest pieces; piece_fits() says how many of the actual pieces it holds.
std::size_t pieces_in_flight(unsigned threads);
// Whether a piece of `memory` may start beside pieces that hold `held`: when
// it fits the budget, or when nothing is in flight.
bool piece_fits(std::uint64_t held, std::uint64_t memory);

// The output buffer of the piece handed out last, kept for the next piece. A
// new buffer of kMaxPieceOutput is mapped afresh, and decoding into it
// faults in every page: for a file of many small streams that costs as much
// system time as a processor's share of the decoding.
class SpareOutput {
 public:
  void keep(std::vector<std::uint8_t>&& buffer) {
    buffer.clear();
    spare_ = std::move(buffer);
  }
  std::vector<std::uint8_t> take() { return std::exchange(spare_, {}); }
  // What it holds (charged to the decoder until a piece takes it).
  std::uint64_t held() const { return spare_.capacity(); }

 private:
  std::vector<std::uint8_t> spare_;
};

// Runs work() on a new thread kept in `worker`, or on this one when no
// thread can be started.
void start_worker(std::thread& worker, std::function<void()> work);

// Starts decode(piece) on a worker kept in piece->worker and queues the
// piece on `pieces`.
template <class Pieces, class Piece, class Decode>
void start_piece(Pieces& pieces, std::unique_ptr<Piece> piece, Decode decode) {
  Piece& p = *piece;
  start_worker(p.worker, [&p, decode] { decode(p); });
  pieces.push_back(std::move(piece));
}

// Sets `stop` and waits for the workers of all `pieces`.
template <class Pieces>
void stop_pieces(Pieces& pieces, std::atomic<bool>& stop) {
  stop.store(true, std::memory_order_relaxed);
  for (auto& p : pieces)
    if (p->worker.joinable()) p->worker.join();
}

// Appends one read of up to `block` bytes of `input` to `to`; the end of the
// input sets `ended`, a failure is kept in `failure`.
void append_read(Reader& input, std::size_t block, std::vector<std::uint8_t>& to, bool& ended,
                 std::optional<IoError>& failure);

// Bytes held in memory, then the rest of the input, or the failure that
// ended reading it.
class ChainReader final : public Reader {
 public:
  ChainReader(std::vector<std::uint8_t> head, std::unique_ptr<Reader> rest, std::optional<IoError> failure)
      : head_(std::move(head)), rest_(std::move(rest)), failure_(std::move(failure)) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  std::vector<std::uint8_t> head_;
  std::size_t pos_ = 0;
  std::unique_ptr<Reader> rest_;
  std::optional<IoError> failure_;
};

}  // namespace hz::codec
