// bzip2 decoder of several streams.
#pragma once

#include <memory>

#include "io/stream.h"

namespace hz::codec {

std::unique_ptr<Reader> make_bzip2_decoder(std::unique_ptr<Reader> input);

}  // namespace hz::codec
