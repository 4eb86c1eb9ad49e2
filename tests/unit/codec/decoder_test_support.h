// Fixture helpers for the decoder tests: streams made by the real tools,
// inputs that arrive in small pieces or fail on purpose, and a full decode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/stream_decoder.h"
#include "test_support.h"

namespace hz::test {

using Bytes = std::vector<std::uint8_t>;

// The tool's command line that compresses standard input to standard output.
std::string compressor_command(ArchiveFormat format);

// `data` compressed by the real tool (one member, stream or frame).
Bytes compress_with_tool(ArchiveFormat format, const Bytes& data, const std::string& extra_args = "");

Bytes concat(const Bytes& a, const Bytes& b);

// Hands out its bytes in pieces of 1, 2, 3, 1, 2, 3, ... bytes.
class PieceReader final : public Reader {
 public:
  explicit PieceReader(Bytes data) : data_(std::move(data)) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  Bytes data_;
  std::size_t pos_ = 0;
  std::size_t turn_ = 0;
};

// Hands out its bytes, then fails with `failure` instead of reporting the end.
class FailingReader final : public Reader {
 public:
  FailingReader(Bytes data, IoError failure) : data_(std::move(data)), failure_(std::move(failure)) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
  int reads_after_failure = 0;

 private:
  Bytes data_;
  std::size_t pos_ = 0;
  IoError failure_;
  bool failed_ = false;
};

struct Decoded {
  Bytes data;                    // everything handed out before the end or the failure
  std::optional<IoError> error;  // the failure, when the read ended with one
};

enum class Feed { Whole, Pieces };

// Reads a built decoder to its end or failure in reads of `chunk` bytes.
Decoded read_decoded(Reader& decoder, std::size_t chunk = 64 * 1024);
// Builds the decoder over `input` and reads it to the end in reads of
// `chunk` bytes.
Decoded decode_all(ArchiveFormat format, std::unique_ptr<Reader> input, std::size_t chunk = 64 * 1024);
Decoded decode_bytes(ArchiveFormat format, const Bytes& input, Feed feed = Feed::Whole, std::size_t chunk = 64 * 1024);

// Mixed test data: text (compressible) and random bytes (incompressible).
Bytes mixed_data(std::size_t text, std::size_t random, std::uint32_t seed);

}  // namespace hz::test
