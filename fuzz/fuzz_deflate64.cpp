// The Deflate64 inflater, through its reader and through its step function
// fed in pieces of 1 to 16 bytes with small output spans (the first byte of
// the input picks the piece sizes).
#include <algorithm>

#include "codec/deflate64.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    auto reader = hz::codec::make_deflate64_decoder(hz::fuzz::memory(data, size));
    hz::fuzz::drain(*reader);
  }
  if (size == 0) return 0;
  std::size_t piece = 1 + (data[0] & 15), room = 1 + (data[0] >> 4) * 97;
  ++data, --size;
  hz::codec::Deflate64Decoder decoder;
  std::vector<std::uint8_t> out(room);
  std::size_t pos = 0;
  std::uint64_t total = 0;
  int stalls = 0;
  while (total < hz::fuzz::kMaxOutput && !decoder.done()) {
    std::size_t n = std::min(piece, size - pos);
    auto step = decoder.step({data + pos, n}, out, pos + n == size);
    if (!step) break;
    pos += step->consumed;
    total += step->produced;
    if (step->done) break;
    if (step->consumed == 0 && step->produced == 0 && ++stalls > 2) break;
  }
  return 0;
}
