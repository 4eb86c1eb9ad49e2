// BCJ2 decoder: x86 code split by the encoder into four streams (the main
// bytes, the absolute CALL targets, the absolute JMP/Jcc targets, and a
// range-coded stream of the "was this converted" decisions) and joined back
// here into the original code.
#pragma once

#include <cstdint>
#include <memory>

#include "io/stream.h"

namespace hz::codec {

// A reader of the joined code, `out_size` bytes long (the streams carry no
// end marker).
std::unique_ptr<Reader> make_bcj2_decoder(std::unique_ptr<Reader> main, std::unique_ptr<Reader> call,
                                          std::unique_ptr<Reader> jump, std::unique_ptr<Reader> rc,
                                          std::uint64_t out_size);

}  // namespace hz::codec
