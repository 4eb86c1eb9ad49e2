// The ZIP local-header reader: entries one after another from offset 0, the
// way repair walks a damaged archive, with and without a password.
#include <optional>
#include <string_view>

#include "fuzz_common.h"
#include "zip/local_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::optional<std::string_view> password :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"pw"}}) {
    hz::MemoryReader input(std::span<const std::uint8_t>(data, size));
    std::uint64_t offset = 0;
    for (int n = 0; n < 64 && offset < size; ++n) {
      auto entry = hz::zip::read_local_entry(input, offset, password);
      if (!entry) break;
      (void)entry->entry.is_dir();
      hz::fuzz::drain(*entry->data);
      if (entry->entry.consumed == 0) break;
      offset += entry->entry.consumed;
    }
  }
  return 0;
}
