// Zstandard streaming decoder; frames one after another decode as one stream.
#pragma once

#include <memory>

#include "io/stream.h"

namespace hz::codec {

// Fails only when the decoding context cannot be created (the input is
// released then).
IoResult<std::unique_ptr<Reader>> make_zstd_decoder(std::unique_ptr<Reader> input);

}  // namespace hz::codec
