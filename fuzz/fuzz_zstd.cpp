// The zstd stream decoder: every decoded byte of the input.
#include "fuzz_common.h"
#include "streams/format_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = hz::streams::open_stream_decoder(hz::ArchiveFormat::Zst, hz::fuzz::memory(data, size));
  if (reader) hz::fuzz::drain(**reader);
  return 0;
}
