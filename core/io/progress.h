// The progress record one job shares with the command layer, and the
// counting readers that feed it and watch its cancel flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "io/file.h"
#include "io/stream.h"

namespace hz {

struct Progress {
  mutable std::mutex lock;  // guards current and poisoned
  bool poisoned = false;    // set by a holder that failed mid-update
  std::string current;
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> cancel{false};
  // For tests: once `done` reaches this count, the record raises its own
  // cancel flag, so that a cancel lands at a chosen point inside an
  // operation instead of racing it from another thread. Set before the
  // operation starts; the program never sets it.
  std::uint64_t cancel_at_done = UINT64_MAX;

  bool cancelled() const { return cancel.load(std::memory_order_relaxed); }
  void add_done(std::uint64_t n) { note_done(done.fetch_add(n, std::memory_order_relaxed) + n); }
  void set_done(std::uint64_t n) {
    done.store(n, std::memory_order_relaxed);
    note_done(n);
  }
  void set_total(std::uint64_t n) { total.store(n, std::memory_order_relaxed); }

 private:
  void note_done(std::uint64_t now) {
    if (now >= cancel_at_done) cancel.store(true, std::memory_order_relaxed);
  }
};

using ProgressRef = std::shared_ptr<Progress>;

struct ProgressSnapshot {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string current;
};

ProgressRef new_progress();
void set_current_item(Progress& progress, const std::string& text);
ProgressSnapshot progress_snapshot(const Progress& progress);

// Fails with the cancel failure when the flag is set.
inline IoResult<void> check_cancel(const Progress& progress) {
  if (progress.cancelled()) return unexpected(IoError::cancelled());
  return {};
}

// Counts every byte read from the wrapped reader. Seeking passes through to
// the wrapped reader when it can seek, and neither reads nor counts.
class CountingRead final : public SeekableReader {
 public:
  CountingRead(std::unique_ptr<Reader> inner, ProgressRef progress);
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
  IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) override;
  Reader& inner() { return *inner_; }
  const ProgressRef& progress() const { return progress_; }

 private:
  std::unique_ptr<Reader> inner_;
  SeekableReader* seekable_;  // inner_ when it can seek, else null
  ProgressRef progress_;
};

// A source file read through a buffer of fixed capacity; a broken pipe reads
// as the end of the data.
class CountingBufferedRead final : public Reader {
 public:
  CountingBufferedRead(std::unique_ptr<Reader> file, ProgressRef progress, std::size_t capacity);
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  IoResult<std::size_t> read_file(std::span<std::uint8_t> buf);
  std::unique_ptr<Reader> file_;
  ProgressRef progress_;
  // Not cleared first: a small file touches only the pages it fills.
  std::unique_ptr<std::uint8_t[]> storage_;
  std::span<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// A limited view of the input under a CountingRead: at most `limit` bytes,
// read straight from the counted input's own reader and counted here.
class CountingTakeRead final : public Reader {
 public:
  CountingTakeRead(CountingRead& counted, std::uint64_t limit)
      : input_(counted.inner()), progress_(counted.progress()), remaining_(limit) {}
  CountingTakeRead(Reader& input, ProgressRef progress, std::uint64_t limit)
      : input_(input), progress_(std::move(progress)), remaining_(limit) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
  std::uint64_t remaining() const { return remaining_; }

 private:
  Reader& input_;
  ProgressRef progress_;
  std::uint64_t remaining_;
};

}  // namespace hz
