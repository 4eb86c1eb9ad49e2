// The ZIP reader: open, list, then read every entry's local header and data,
// once without a password and once with one.
#include <optional>
#include <string_view>

#include "fuzz_common.h"
#include "zip/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hz::MemoryReader input(std::span<const std::uint8_t>(data, size));
  auto archive = hz::zip::ZipArchive::open(input);
  if (!archive) return 0;
  for (const auto& e : archive->entries()) {
    (void)e.is_dir();
    (void)e.unix_mode();
    (void)archive->index_of(e.name);
  }
  for (std::optional<std::string_view> password :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"pw"}}) {
    for (std::size_t i = 0; i < archive->size(); ++i) {
      if (!archive->data_offset(i)) continue;
      auto reader = archive->open_entry(i, password);
      if (reader) hz::fuzz::drain(**reader);
    }
  }
  return 0;
}
