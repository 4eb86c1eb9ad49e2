// Fixture helpers for the decoder tests: streams made by the real tools and
// a decoder read to its end (inputs in small pieces or failing on purpose
// come from piece_reader.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/stream.h"
#include "piece_reader.h"
#include "records.h"
#include "test_support.h"

namespace hz::test {

using Bytes = std::vector<std::uint8_t>;

// The tool's command line that compresses standard input to standard output.
std::string compressor_command(ArchiveFormat format);

// `data` compressed by the real tool (one member, stream or frame).
Bytes compress_with_tool(ArchiveFormat format, const Bytes& data, const std::string& extra_args = "");

Bytes concat(const Bytes& a, const Bytes& b);

struct Decoded {
  Bytes data;                    // everything handed out before the end or the failure
  std::optional<IoError> error;  // the failure, when the read ended with one
};

// How the compressed input reaches a decoder: whole, or in 1-3 byte pieces.
enum class Feed { Whole, Pieces };

// Reads a built decoder to its end or failure in reads of `chunk` bytes.
Decoded read_decoded(Reader& decoder, std::size_t chunk = 64 * 1024);

// Mixed test data: text (compressible) and random bytes (incompressible).
Bytes mixed_data(std::size_t text, std::size_t random, std::uint32_t seed);

}  // namespace hz::test
