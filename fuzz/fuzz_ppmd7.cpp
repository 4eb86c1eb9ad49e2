// The PPMd (7z variant) decoder: the first bytes pick the order, the model
// size (kept small) and the decoded size; the rest is the coded stream.
#include <algorithm>

#include "codec/ppmd7.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  unsigned order = hz::codec::kPpmd7MinOrder + unsigned(hz::fuzz::take(data, size, 1)) % 63;
  std::uint32_t memory = std::uint32_t(hz::codec::kPpmd7MinMemory)
                         << (hz::fuzz::take(data, size, 1) % 10);  // 2 KiB to 1 MiB
  std::uint64_t out_size = hz::fuzz::take(data, size, 3);
  auto reader = hz::codec::make_ppmd7_decoder(hz::fuzz::memory(data, size), order, memory, out_size);
  if (reader) hz::fuzz::drain(**reader);
  return 0;
}
