// Helpers shared by the fuzz targets: readers over the fuzzer's bytes and a
// drain that pulls a reader to its end, with a cap on the decoded output so
// that a small input cannot keep one run busy for minutes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "io/stream.h"

namespace hz::fuzz {

inline constexpr std::uint64_t kMaxOutput = std::uint64_t{64} << 20;

inline std::unique_ptr<Reader> memory(const std::uint8_t* data, std::size_t size) {
  return std::make_unique<MemoryReader>(std::span<const std::uint8_t>(data, size));
}

// Reads r until its end, a failure, or kMaxOutput bytes.
inline void drain(Reader& r) {
  std::vector<std::uint8_t> buf(64 * 1024);
  std::uint64_t total = 0;
  while (total < kMaxOutput) {
    auto n = r.read(buf);
    if (!n || *n == 0) return;
    total += *n;
  }
}

// Takes a little-endian value of `bytes` bytes from the front of the input
// (0 for the missing ones).
inline std::uint64_t take(const std::uint8_t*& data, std::size_t& size, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes && size > 0; ++i, ++data, --size) v |= std::uint64_t(*data) << (8 * i);
  return v;
}

}  // namespace hz::fuzz
