// Buffered reader and writer over an owned inner stream.
#pragma once

#include <memory>
#include <vector>

#include "io/stream.h"

namespace hz {

class BufferedReader final : public Reader {
 public:
  BufferedReader(std::unique_ptr<Reader> inner, std::size_t capacity);
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
  // The buffered bytes not yet handed out, then refill when empty. Answers an
  // empty span at the end of the data. consume() marks bytes as taken.
  IoResult<std::span<const std::uint8_t>> fill_buf();
  void consume(std::size_t n) { pos_ += n; }
  Reader& inner() { return *inner_; }

 private:
  std::unique_ptr<Reader> inner_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Writer with a buffer of fixed capacity; flush() pushes the buffer and
// flushes the inner writer. Dropping it without flush() loses buffered bytes.
// The buffer is taken, unfilled, at the first write that has to wait in it:
// an extraction makes one writer per entry, and most entries of some
// archives are empty.
class BufferedWriter final : public Writer {
 public:
  BufferedWriter(std::unique_ptr<Writer> inner, std::size_t capacity);
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override;
  IoResult<void> flush() override;
  // Bytes accepted so far (written through or waiting in the buffer).
  std::uint64_t position() const { return written_; }
  Writer& inner() { return *inner_; }
  std::unique_ptr<Writer> into_inner() { return std::move(inner_); }

 private:
  IoResult<void> flush_buffer();
  std::unique_ptr<Writer> inner_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t capacity_;
  std::size_t len_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace hz
