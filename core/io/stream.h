// Byte sources and sinks. A read places up to buf.size() bytes and answers
// how many (0 at the end of the data); it never loops on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "io/io_error.h"

namespace hz {

enum class SeekFrom : std::uint8_t { Start, End, Current };

class Reader {
 public:
  virtual ~Reader() = default;
  virtual IoResult<std::size_t> read(std::span<std::uint8_t> buf) = 0;
};

class SeekableReader : public Reader {
 public:
  // New position from the start, or an io failure. A position past the end
  // is allowed; reads there give 0.
  virtual IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual IoResult<std::size_t> write(std::span<const std::uint8_t> buf) = 0;
  virtual IoResult<void> flush() { return {}; }
};

// Reads until buf is full or the data ends; answers the count read.
IoResult<std::size_t> read_full(Reader& r, std::span<std::uint8_t> buf);
// Reads exactly buf.size() bytes or fails with UnexpectedEof.
IoResult<void> read_exact(Reader& r, std::span<std::uint8_t> buf);
// Appends everything up to the end of the data to out.
IoResult<std::uint64_t> read_to_end(Reader& r, std::vector<std::uint8_t>& out);
// Writes all of buf, or fails (WriteZero when the sink takes nothing).
IoResult<void> write_all(Writer& w, std::span<const std::uint8_t> buf);
// Copies r into w in pieces of chunk bytes; answers the count copied.
IoResult<std::uint64_t> copy_stream(Reader& r, Writer& w, std::size_t chunk = 64 * 1024);
// Reads and discards up to n bytes; answers how many were skipped.
IoResult<std::uint64_t> skip_bytes(Reader& r, std::uint64_t n);
// Current position of a seekable reader.
inline IoResult<std::uint64_t> stream_position(SeekableReader& r) { return r.seek(SeekFrom::Current, 0); }

// A reader over bytes held in memory (borrowed or owned).
class MemoryReader final : public SeekableReader {
 public:
  explicit MemoryReader(std::span<const std::uint8_t> data) : data_(data) {}
  explicit MemoryReader(std::vector<std::uint8_t> owned) : owned_(std::move(owned)), data_(owned_) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
  IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) override;

 private:
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> data_;
  std::uint64_t pos_ = 0;
};

// A writer that appends to a vector.
class VectorWriter final : public Writer {
 public:
  explicit VectorWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override {
    out_.insert(out_.end(), buf.begin(), buf.end());
    return buf.size();
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// A writer that drops everything (testing an archive is extraction into it).
class NullWriter final : public Writer {
 public:
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override { return buf.size(); }
};

// Computes a new position for seek implementations; fails with
// "seek before start" when the result would be negative.
IoResult<std::uint64_t> resolve_seek(SeekFrom whence, std::int64_t offset, std::uint64_t current, std::uint64_t end);

}  // namespace hz
