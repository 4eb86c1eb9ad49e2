// Decompression of entry data by method: a Reader of decoded bytes over a
// Reader of the (already decrypted) compressed bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "io/stream.h"
#include "zip/zip_error.h"

namespace hz::zip {

// Methods 0, 8, 9, 12, 14, 93 and 95; any other fails with "compression
// method not supported: N". `flags` tells LZMA whether an end marker ends its
// data; `size` is the declared uncompressed size.
ZipResult<std::unique_ptr<Reader>> make_decoder(std::uint16_t method, std::uint16_t flags, std::uint64_t size,
                                                std::unique_ptr<Reader> compressed);

bool method_supported(std::uint16_t method);

}  // namespace hz::zip
