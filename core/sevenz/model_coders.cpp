/*
 * Opens the two coders that codec implements for 7z. open_bcj2 hands its four inputs to Bcj2Reader
 * in their given order. open_ppmd reads the model order from property byte 0 and the memory size
 * from bytes 1 to 4, little-endian, and rejects values outside codec's PPMd ranges as unsupported.
 * It then refuses a size above max_memory, with both sizes in KiB, before creating the reader; a
 * failure to create it comes back as an io failure tagged "PPMd".
 */
#include "sevenz/model_coders.h"

#include "codec/bcj2.h"
#include "codec/ppmd7.h"

namespace hz::sevenz {

SevenZResult<std::unique_ptr<Reader>> open_bcj2(std::vector<std::unique_ptr<Reader>> inputs, std::uint64_t out_size) {
  return std::unique_ptr<Reader>(std::make_unique<codec::Bcj2Reader>(
      std::move(inputs[0]), std::move(inputs[1]), std::move(inputs[2]), std::move(inputs[3]), out_size));
}

SevenZResult<std::unique_ptr<Reader>> open_ppmd(std::span<const std::uint8_t> props, std::unique_ptr<Reader> input,
                                                std::uint64_t out_size, std::uint64_t max_memory) {
  if (props.size() < 5) return unexpected(SevenZError::with_text(SevenZErrorKind::Unsupported, "PPMd properties"));
  unsigned order = props[0];
  std::uint32_t mem =
      props[1] | std::uint32_t(props[2]) << 8 | std::uint32_t(props[3]) << 16 | std::uint32_t(props[4]) << 24;
  if (order < codec::kPpmd7MinOrder || order > codec::kPpmd7MaxOrder || mem < codec::kPpmd7MinMemory ||
      mem > codec::kPpmd7MaxMemory)
    return unexpected(SevenZError::with_text(SevenZErrorKind::Unsupported, "PPMd properties"));
  if (mem > max_memory)
    return unexpected(SevenZError::over_limit(SevenZErrorKind::MaxMemLimited, max_memory / 1024, mem / 1024));
  auto reader = codec::Ppmd7Reader::create(std::move(input), order, mem, out_size);
  if (!reader) return unexpected(SevenZError::io_failure(std::move(reader).error(), "PPMd"));
  return std::unique_ptr<Reader>(std::move(reader).value());
}

}  // namespace hz::sevenz
