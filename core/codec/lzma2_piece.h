// One piece of the multi-threaded LZMA2 coder: an independent LZMA2 run (it
// starts with a dictionary reset) compressed on a thread of its own, without
// its end marker.
//
// The input is handed over in slices as it arrives and the output is taken
// in blocks as it is made, so neither the whole input nor the whole output
// of the piece is ever held at once: a slice is freed once the coder has it,
// and a block once it is taken. Every step of the worker (a slice taken, a
// block made, the piece complete or failed) is told to the pieces' shared
// Lzma2Wakeup, on which the caller waits for whichever piece moves first.
//
//   auto wakeup = std::make_shared<Lzma2Wakeup>();
//   auto pool = std::make_shared<BlockPool>(1 << 20);
//   auto piece = Lzma2Piece::start(preset, wakeup, pool);  // the worker waits
//   piece->feed(std::move(slice));              // repeatedly, slices from pool
//   piece->end_input();
//   std::vector<ByteBlock> out;
//   while (true) {
//     const auto seen = wakeup->now();
//     bool done = piece->take(out);             // blocks in order
//     write(out), then give them back to pool;
//     if (done) break;
//     wakeup->wait_after(seen);
//   }
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "codec/lzma2_raw.h"
#include "io/stream.h"

namespace hz::codec {

// Bytes in a mapping of fixed capacity of their own: only the pages written
// become resident, and all of them go back to the system when the block is
// freed, whichever thread made it.
// Gives a block's mapping back.
struct UnmapBlock {
  std::size_t capacity = 0;
  void operator()(std::uint8_t* p) const;
};

struct ByteBlock {
  std::unique_ptr<std::uint8_t, UnmapBlock> data;
  std::size_t size = 0;

  static IoResult<ByteBlock> allocate(std::size_t capacity);
  std::size_t capacity() const { return data.get_deleter().capacity; }
  std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// Blocks of one size passed round between the caller, which fills them with
// input, and the workers, which fill them with output: a block given back
// is used again, so that the pages of consumed input carry output, and only
// a few are kept beyond what is in use.
class BlockPool {
 public:
  explicit BlockPool(std::size_t block_size) : block_size_(block_size) {}
  std::size_t block_size() const { return block_size_; }
  // An empty block: a kept one, or a new one.
  IoResult<ByteBlock> take();
  void give(ByteBlock block);

 private:
  const std::size_t block_size_;
  std::mutex lock_;
  std::vector<ByteBlock> kept_;
};

// A counter of the workers' steps that the caller can wait on.
class Lzma2Wakeup {
 public:
  // The steps so far; read before looking at the pieces, then passed to
  // wait_after, so that no step in between is missed.
  std::uint64_t now();
  // Returns once there has been a step after `seen`, or after `limit`.
  void wait_after(std::uint64_t seen, std::chrono::milliseconds limit);
  void step();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t steps_ = 0;
};

class Lzma2Piece {
 public:
  // Builds the piece's encoder and starts its worker.
  // Its slices go back to `pool` once the coder has them, and its output is
  // made into blocks taken from it.
  static IoResult<std::unique_ptr<Lzma2Piece>> start(std::uint32_t preset, std::shared_ptr<Lzma2Wakeup> wakeup,
                                                     std::shared_ptr<BlockPool> pool);
  // Stops the worker, abandoning the piece when it is not complete, and
  // waits for it.
  ~Lzma2Piece();
  Lzma2Piece(const Lzma2Piece&) = delete;
  Lzma2Piece& operator=(const Lzma2Piece&) = delete;

  // Hands the next input over. Fails with the worker's failure once it has
  // failed.
  IoResult<void> feed(ByteBlock slice);
  // No more input: the worker completes the piece.
  void end_input();
  // Asks the worker to stop at its next step; the destructor then waits.
  void stop();
  // Appends the output blocks made so far to `out`, in order, and answers
  // whether the piece is complete and all its output taken. Fails with the
  // worker's failure.
  IoResult<bool> take(std::vector<ByteBlock>& out);
  // Whether the worker is still at work: neither complete nor failed.
  bool encoding();
  // Input bytes handed over that the worker has not taken yet.
  std::uint64_t waiting_input();

 private:
  class Output;
  Lzma2Piece() = default;
  void work();
  IoResult<void> encode();
  // Called by the worker with the lock held.
  void publish(ByteBlock block);
  IoResult<void> drop_end_marker();

  std::unique_ptr<RawLzma2Encoder> encoder_;
  std::shared_ptr<Lzma2Wakeup> wakeup_;
  std::shared_ptr<BlockPool> pool_;
  std::thread worker_;
  std::atomic<bool> stop_{false};

  std::mutex lock_;
  std::condition_variable input_ready_;  // the worker waits for input
  std::deque<ByteBlock> input_;
  std::uint64_t input_bytes_ = 0;
  bool input_ended_ = false;
  // Full blocks in order. The last one is held back until the piece is
  // complete, since the end marker is dropped from the piece's last byte.
  std::deque<ByteBlock> output_;
  bool complete_ = false;
  std::optional<IoError> failure_;
};

}  // namespace hz::codec
