// The RAR 2.9 decoder on raw packed data, as two entries of one solid
// stream: the first bytes give each entry's declared size and where the
// input splits between them. Seeds: the packed data of the RAR 4 fixtures
// (tests/fixtures/rar), with a few bytes in front.
#include <algorithm>

#include "codec/rar29_decoder.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t first_size = std::min<std::uint64_t>(hz::fuzz::take(data, size, 3), hz::fuzz::kMaxOutput);
  std::uint64_t second_size = std::min<std::uint64_t>(hz::fuzz::take(data, size, 3), hz::fuzz::kMaxOutput);
  std::size_t split = static_cast<std::size_t>(hz::fuzz::take(data, size, 2)) % (size + 1);
  hz::MemoryReader first(std::span<const std::uint8_t>(data, split));
  hz::MemoryReader second(std::span<const std::uint8_t>(data + split, size - split));
  hz::NullWriter out;
  // One decoder for every run: a first entry starts afresh, and the PPMd
  // model's memory (up to 256 MiB) is not taken and given back each time.
  static hz::codec::Rar29Decoder decoder;
  (void)decoder.decode(first, first_size, false, out);
  (void)decoder.decode(second, second_size, true, out);  // refused when the first failed
  return 0;
}
