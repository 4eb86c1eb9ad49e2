/*
 * Runs one LZMA2 piece per worker thread over shared mapped blocks. The caller feeds slices under
 * the piece's lock, and the worker, woken through input_ready_, encodes each slice in steps of at
 * most kStep bytes into an Output sink that publishes full blocks into output_. take() hands out
 * every block but the last until the piece is complete, because completion cuts the end marker
 * from the last byte. Each worker step bumps the shared Lzma2Wakeup, and blocks from both sides
 * are recycled through BlockPool.
 */
#include "codec/lzma2_piece.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <string>
#include <system_error>

namespace hz::codec {

namespace {

// Blocks kept in a pool beyond those in use.
constexpr std::size_t kKeptBlocks = 8;
// The input a coder call takes at most, so that a stop is seen soon even at
// the slowest presets.
constexpr std::size_t kStep = 64 * 1024;

IoError stopped() { return IoError::make(IoErrorKind::Other, "LZMA2 encoder: stopped"); }

IoError out_of_memory() { return lzma2_encoder_failure(LZMA_MEM_ERROR); }

}  // namespace

void UnmapBlock::operator()(std::uint8_t* p) const { munmap(p, capacity); }

IoResult<ByteBlock> ByteBlock::allocate(std::size_t capacity) {
  void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return unexpected(out_of_memory());
  ByteBlock block;
  block.data = std::unique_ptr<std::uint8_t, UnmapBlock>(static_cast<std::uint8_t*>(p), UnmapBlock{capacity});
  return block;
}

IoResult<ByteBlock> BlockPool::take() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!kept_.empty()) {
      ByteBlock block = std::move(kept_.back());
      kept_.pop_back();
      return block;
    }
  }
  return ByteBlock::allocate(block_size_);
}

void BlockPool::give(ByteBlock block) {
  // An empty block or one of another capacity is not kept and is unmapped when block goes out of
  // scope; size is reset so that a reused block starts empty.
  if (!block.data || block.capacity() != block_size_) return;
  block.size = 0;
  std::lock_guard<std::mutex> hold(lock_);
  if (kept_.size() >= kKeptBlocks) return;  // unmapped on the way out
  try {
    kept_.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
  }
}

std::uint64_t Lzma2Wakeup::now() {
  std::lock_guard<std::mutex> hold(lock_);
  return steps_;
}

void Lzma2Wakeup::wait_after(std::uint64_t seen, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(lock_);
  // Comparing with seen catches a step made between now() and this wait; the limit lets the caller
  // look at its cancel flag.
  changed_.wait_for(hold, limit, [&] { return steps_ != seen; });
}

void Lzma2Wakeup::step() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++steps_;
  }
  changed_.notify_all();
}

// The worker's output: blocks filled one after another, each published to
// the caller once the next is needed.
class Lzma2Piece::Output final : public Lzma2Sink {
 public:
  explicit Output(Lzma2Piece& piece) : piece_(piece) {}

  // The current block is published only once it is full, so a partly filled block keeps taking
  // output; the lock guards output_, which take() reads from the caller's thread.
  IoResult<std::span<std::uint8_t>> space() override {
    if (current_.data && current_.size == current_.capacity()) {
      std::lock_guard<std::mutex> hold(piece_.lock_);
      piece_.publish(std::move(current_));
      current_ = {};
    }
    if (!current_.data) current_ = HZ_TRY(piece_.pool_->take());
    return std::span<std::uint8_t>(current_.data.get() + current_.size, current_.capacity() - current_.size);
  }

  IoResult<void> filled(std::size_t n) override {
    current_.size += n;
    return {};
  }

  // Publishes what is left; with the lock held.
  void flush() {
    if (current_.size > 0) piece_.publish(std::move(current_));
    current_ = {};
  }

 private:
  Lzma2Piece& piece_;
  ByteBlock current_;
};

IoResult<std::unique_ptr<Lzma2Piece>> Lzma2Piece::start(std::uint32_t preset, std::shared_ptr<Lzma2Wakeup> wakeup,
                                                        std::shared_ptr<BlockPool> pool) {
  std::unique_ptr<Lzma2Piece> piece(new (std::nothrow) Lzma2Piece());
  if (!piece) return unexpected(out_of_memory());
  piece->wakeup_ = std::move(wakeup);
  piece->pool_ = std::move(pool);
  piece->encoder_ = HZ_TRY(RawLzma2Encoder::create(preset));
  try {
    // The worker holds a raw pointer, which stays valid because the destructor joins the thread
    // first; if creation throws, the dropped piece has no joinable worker.
    piece->worker_ = std::thread([p = piece.get()] { p->work(); });
  } catch (const std::system_error& e) {
    return unexpected(
        IoError::make(IoErrorKind::Other, std::string("LZMA2 encoder: cannot start a worker: ") + e.what()));
  }
  return piece;
}

Lzma2Piece::~Lzma2Piece() {
  // stop() comes first so that a worker waiting for input wakes and leaves before the join.
  stop();
  if (worker_.joinable()) worker_.join();
}

void Lzma2Piece::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // stop_ is set under the lock although it is atomic, so the worker cannot check its wait
    // predicate and then sleep past the notify.
    stop_ = true;
  }
  input_ready_.notify_all();
}

IoResult<void> Lzma2Piece::feed(ByteBlock slice) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (failure_) return unexpected(*failure_);
    const std::size_t size = slice.size;
    try {
      input_.push_back(std::move(slice));
      input_bytes_ += size;
    } catch (const std::bad_alloc&) {
      return unexpected(out_of_memory());
    }
  }
  input_ready_.notify_one();
  return {};
}

void Lzma2Piece::end_input() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    input_ended_ = true;
  }
  input_ready_.notify_one();
}

IoResult<bool> Lzma2Piece::take(std::vector<ByteBlock>& out) {
  std::lock_guard<std::mutex> hold(lock_);
  if (failure_) return unexpected(*failure_);
  if (stop_ && !complete_) return unexpected(stopped());
  // For example, with three blocks published and the piece not complete, two are taken and the
  // third is kept; once the piece is complete, all three are taken.
  std::size_t ready = complete_ ? output_.size() : (output_.empty() ? 0 : output_.size() - 1);
  try {
    for (; ready > 0; --ready) {
      out.push_back(std::move(output_.front()));
      output_.pop_front();
    }
  } catch (const std::bad_alloc&) {
    return unexpected(out_of_memory());
  }
  return complete_ && output_.empty();
}

bool Lzma2Piece::encoding() {
  std::lock_guard<std::mutex> hold(lock_);
  return !complete_ && !failure_;
}

std::uint64_t Lzma2Piece::waiting_input() {
  std::lock_guard<std::mutex> hold(lock_);
  return input_bytes_;
}

void Lzma2Piece::publish(ByteBlock block) {
  output_.push_back(std::move(block));
  // A wakeup is sent only from the second block on, since a lone block is held back and gives
  // take() nothing new.
  if (output_.size() > 1) wakeup_->step();
}

IoResult<void> Lzma2Piece::drop_end_marker() {
  // The run ends with the one-byte end marker; the joined stream keeps only
  // the last piece's.
  if (output_.empty() || output_.back().size == 0 || output_.back().data.get()[output_.back().size - 1] != 0) {
    return unexpected(lzma2_encoder_failure(LZMA_PROG_ERROR));
  }
  // If the marker was the block's only byte, the block is dropped so that take() never hands out
  // an empty one.
  if (--output_.back().size == 0) output_.pop_back();
  return {};
}

void Lzma2Piece::work() {
  IoResult<void> done = unexpected(stopped());
  try {
    done = encode();
  } catch (const std::bad_alloc&) {
    done = unexpected(out_of_memory());
  }
  encoder_.reset();  // its memory goes as soon as the piece is done
  {
    std::lock_guard<std::mutex> hold(lock_);
    // An error caused by a stop is not recorded; take() reports the stopped piece itself.
    if (!done && !stop_) failure_ = std::move(done).error();
  }
  wakeup_->step();
}

IoResult<void> Lzma2Piece::encode() {
  Output out(*this);
  while (true) {
    ByteBlock slice;
    {
      std::unique_lock<std::mutex> hold(lock_);
      input_ready_.wait(hold, [&] { return stop_ || !input_.empty() || input_ended_; });
      if (stop_) return unexpected(stopped());
      if (input_.empty()) break;
      slice = std::move(input_.front());
      input_.pop_front();
      // input_bytes_ drops as soon as the worker takes a slice, so waiting_input, which
      // hand_over_slice waits on, counts only what is not taken yet.
      input_bytes_ -= slice.size;
    }
    wakeup_->step();
    // The coder copies what it takes into its own window; the slice goes
    // back to the pool once it is all in.
    for (std::size_t at = 0; at < slice.size; at += kStep) {
      if (stop_) return unexpected(stopped());
      HZ_TRY(encoder_->run(slice.bytes().subspan(at, std::min(kStep, slice.size - at)), false, out));
    }
    pool_->give(std::move(slice));
  }
  HZ_TRY(encoder_->run({}, true, out));
  // Flushing, dropping the marker and setting complete_ under one hold keep take() from handing
  // out the last block before its marker is cut.
  std::lock_guard<std::mutex> hold(lock_);
  out.flush();
  HZ_TRY(drop_end_marker());
  complete_ = true;
  return {};
}

}  // namespace hz::codec
