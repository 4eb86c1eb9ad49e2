// The 7z reader: open (with a password, so encrypted headers are tried), then
// run over every entry reading all its data. Limits stay small so that a
// declared dictionary or model size cannot take the fuzzer's memory.
#include "fuzz_common.h"
#include "sevenz/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hz::MemoryReader input(std::span<const std::uint8_t>(data, size));
  hz::sevenz::Limits limits;
  limits.max_memory = std::uint64_t{16} << 20;
  limits.max_header_size = std::uint64_t{4} << 20;
  auto archive = hz::sevenz::Archive::open(input, "pw", limits);
  if (!archive) return 0;
  (void)archive->solid();
  (void)archive->uses_aes();
  std::uint64_t total = 0;
  (void)archive->run(input,
                     [&](const hz::sevenz::Entry&, hz::Reader& r) -> hz::sevenz::SevenZResult<hz::sevenz::RunAnswer> {
                       if (total > hz::fuzz::kMaxOutput) return hz::sevenz::RunAnswer::AbandonBlock;
                       std::vector<std::uint8_t> buf(64 * 1024);
                       for (;;) {
                         auto n = r.read(buf);
                         if (!n || *n == 0) break;
                         total += *n;
                         if (total > hz::fuzz::kMaxOutput) return hz::sevenz::RunAnswer::AbandonBlock;
                       }
                       return hz::sevenz::RunAnswer::Continue;
                     });
  if (!archive->entries().empty()) (void)archive->read_entry_data(input, archive->entries().back().name);
  return 0;
}
