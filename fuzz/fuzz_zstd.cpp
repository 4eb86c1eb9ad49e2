// The zstd stream decoder: every decoded byte of the input.
#include "codec/stream_decoder.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = hz::codec::open_stream_decoder(hz::ArchiveFormat::Zst, hz::fuzz::memory(data, size));
  if (reader) hz::fuzz::drain(**reader);
  return 0;
}
