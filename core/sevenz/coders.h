// The coders of a 7z block, each a Reader of its output built over readers
// of its inputs. Failures of an input are passed on unchanged (a cancel
// stays a cancel); damaged data gives an InvalidData io failure.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/stream.h"
#include "sevenz/archive.h"

namespace hz::sevenz {

struct DecodeContext {
  std::string_view password;  // empty: none
  AesKeyCache* keys = nullptr;
  std::uint64_t max_memory = 0;
  unsigned threads = 0;  // as Limits::threads
};

// A reader of the coder's output, which is `out_size` bytes long.
SevenZResult<std::unique_ptr<Reader>> open_coder(const Coder& coder, std::vector<std::unique_ptr<Reader>> inputs,
                                                 std::uint64_t out_size, const DecodeContext& ctx);

// The method's usual name ("LZMA2", "BCJ2", ...) or its id in hex.
std::string method_name(std::span<const std::uint8_t> id);

// The input buffer of the coders that read their input in pieces.
inline constexpr std::size_t kCoderInput = 64 * 1024;

inline IoError corrupt_data(std::string text) { return IoError::make(IoErrorKind::InvalidData, std::move(text)); }
inline IoError truncated_data() { return IoError::make(IoErrorKind::UnexpectedEof, "unexpected end of packed data"); }

}  // namespace hz::sevenz
