// xz (and legacy .lzma) decoder through liblzma's automatic decoder.
#pragma once

#include <memory>

#include "io/stream.h"

namespace hz::codec {

// No memory limit; several .xz streams one after another decode as one.
std::unique_ptr<Reader> make_xz_decoder(std::unique_ptr<Reader> input);

}  // namespace hz::codec
