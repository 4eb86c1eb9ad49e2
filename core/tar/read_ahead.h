// Reading an input on a thread of its own, a few pieces ahead of the caller,
// so that decoding (or reading the file) overlaps with what the caller does
// with the bytes (unpacking them to disk).
//
// Usage:
//   ReadAhead ahead(std::move(decoded));
//   for (;;) {
//     auto block = HZ_TRY(ahead.next_block());   // valid until the next call
//     if (block.empty()) break;                  // the input's end
//     use(block);
//   }
//
// The bytes come in the input's order. The input's first failure (the cancel
// failure included) is answered where it happened in the stream, and again
// by every later call; nothing more is read from the input after it. An
// interrupted read is tried again. At most `pieces` pieces of `piece` bytes
// are held at a time. The first few pieces are read on the caller's thread,
// so a small input costs no thread; without a thread (it could not be
// started) the input is read there to its end, with the same answers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "io/stream.h"

namespace hz {

class ReadAhead final : public Reader {
 public:
  explicit ReadAhead(std::unique_ptr<Reader> input, std::size_t piece = 256 * 1024, std::size_t pieces = 4);
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next bytes of the input, empty at its end.
  IoResult<std::span<const std::uint8_t>> next_block();
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  struct Piece {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t len = 0;
  };
  // What one read of the input gave: a piece, the end, or a failure.
  struct Filled {
    Piece piece;
    std::optional<IoError> error;
  };

  void run();
  Filled fill_one(Piece piece);
  Filled take_filled();

  std::unique_ptr<Reader> input_;
  const std::size_t piece_size_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Piece> free_;      // buffers for the reader thread
  std::size_t more_pieces_ = 0;  // made when the thread starts
  std::deque<Filled> ready_;     // read, in order, for the caller
  bool stop_ = false;            // the caller is going away
  std::thread thread_;
  bool started_ = false;   // the thread was asked for
  std::size_t taken_ = 0;  // pieces read before that, on the caller's thread

  // The caller's side.
  std::optional<Piece> current_;  // handed out by next_block, returned at the next call
  std::size_t current_pos_ = 0;   // what read() took of it
  std::optional<IoError> failed_;
  std::optional<IoError> pending_error_;  // after the bytes handed out last
  bool at_end_ = false;
};

}  // namespace hz
