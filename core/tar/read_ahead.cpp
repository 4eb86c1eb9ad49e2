#include "tar/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace hz {
namespace {

constexpr std::size_t kPiecesBeforeThread = 4;

}  // namespace

ReadAhead::ReadAhead(std::unique_ptr<Reader> input, std::size_t piece, std::size_t pieces)
    : input_(std::move(input)), piece_size_(std::max<std::size_t>(piece, 1)) {
  free_.push_back(Piece{std::make_unique_for_overwrite<std::uint8_t[]>(piece_size_), 0});
  more_pieces_ = std::max<std::size_t>(pieces, 1) - 1;
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Fills the piece as far as the input goes: a piece ends short only at the
// input's end or at a failure, which then comes after the piece's bytes.
ReadAhead::Filled ReadAhead::fill_one(Piece piece) {
  piece.len = 0;
  while (piece.len < piece_size_) {
    auto n = input_->read(std::span(piece.data.get() + piece.len, piece_size_ - piece.len));
    if (n) {
      if (*n == 0) break;
      piece.len += *n;
      continue;
    }
    if (n.error().kind == IoErrorKind::Interrupted) continue;
    return Filled{std::move(piece), std::move(n).error()};
  }
  return Filled{std::move(piece), std::nullopt};
}

void ReadAhead::run() {
  for (;;) {
    Piece piece;
    {
      std::unique_lock hold(lock_);
      changed_.wait(hold, [&] { return stop_ || !free_.empty(); });
      if (stop_) return;
      piece = std::move(free_.back());
      free_.pop_back();
    }
    Filled filled = fill_one(std::move(piece));
    const bool last = filled.error || filled.piece.len < piece_size_;
    {
      std::lock_guard guard(lock_);
      ready_.push_back(std::move(filled));
    }
    changed_.notify_all();
    if (last) return;
  }
}

ReadAhead::Filled ReadAhead::take_filled() {
  // A small input is read on the caller's thread alone: the thread only
  // pays off once there is more to read than a few pieces.
  if (!started_ && ++taken_ > kPiecesBeforeThread) {
    started_ = true;
    {
      std::lock_guard guard(lock_);
      for (; more_pieces_ > 0; --more_pieces_)
        free_.push_back(Piece{std::make_unique_for_overwrite<std::uint8_t[]>(piece_size_), 0});
    }
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the input is read here, a piece at a time.
    }
  }
  std::unique_lock hold(lock_);
  if (current_) {
    free_.push_back(std::move(*current_));
    current_.reset();
  }
  if (!thread_.joinable()) {
    Piece piece = std::move(free_.back());
    free_.pop_back();
    hold.unlock();
    return fill_one(std::move(piece));
  }
  changed_.notify_all();
  changed_.wait(hold, [&] { return !ready_.empty(); });
  Filled filled = std::move(ready_.front());
  ready_.pop_front();
  return filled;
}

IoResult<std::span<const std::uint8_t>> ReadAhead::next_block() {
  if (failed_) return unexpected(*failed_);
  if (pending_error_) {
    failed_ = std::move(pending_error_);
    return unexpected(*failed_);
  }
  if (at_end_) return std::span<const std::uint8_t>{};
  Filled filled = take_filled();
  if (filled.piece.len == 0) {
    if (filled.error) {
      failed_ = std::move(filled.error);
      return unexpected(*failed_);
    }
    at_end_ = true;
    return std::span<const std::uint8_t>{};
  }
  // A short piece is the last: the end or the failure comes at the next call.
  if (filled.error) {
    pending_error_ = std::move(filled.error);
  } else if (filled.piece.len < piece_size_) {
    at_end_ = true;
  }
  current_ = std::move(filled.piece);
  current_pos_ = current_->len;  // all of it is the caller's now
  return std::span<const std::uint8_t>(current_->data.get(), current_->len);
}

IoResult<std::size_t> ReadAhead::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return std::size_t{0};
  if (!current_ || current_pos_ == current_->len) {
    auto block = HZ_TRY(next_block());
    if (block.empty()) return std::size_t{0};
    current_pos_ = 0;
  }
  std::size_t n = std::min(buf.size(), current_->len - current_pos_);
  std::memcpy(buf.data(), current_->data.get() + current_pos_, n);
  current_pos_ += n;
  return n;
}

}  // namespace hz
