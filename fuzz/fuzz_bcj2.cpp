// The BCJ2 decoder: the first bytes give the decoded size and the lengths of
// the call, jump and range-coder streams; the main stream takes the rest.
#include <algorithm>

#include "codec/bcj2.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t out_size = hz::fuzz::take(data, size, 3);
  std::size_t lengths[3];
  for (auto& n : lengths) n = std::size_t(hz::fuzz::take(data, size, 2));
  const std::uint8_t* parts[3];
  for (int i = 0; i < 3; ++i) {
    lengths[i] = std::min(lengths[i], size);
    parts[i] = data;
    data += lengths[i];
    size -= lengths[i];
  }
  auto reader = hz::codec::make_bcj2_decoder(hz::fuzz::memory(data, size), hz::fuzz::memory(parts[0], lengths[0]),
                                             hz::fuzz::memory(parts[1], lengths[1]),
                                             hz::fuzz::memory(parts[2], lengths[2]), out_size);
  hz::fuzz::drain(*reader);
  return 0;
}
