// The tar reader over raw bytes: every entry and its data.
#include "fuzz_common.h"
#include "tar/tar_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hz::TarReader tar(hz::fuzz::memory(data, size));
  for (int n = 0; n < 10000; ++n) {
    auto e = tar.next();
    if (!e || !*e) break;
    if (n % 2 == 0)
      hz::fuzz::drain(tar);
    else if (!tar.skip_data())
      break;
  }
  return 0;
}
