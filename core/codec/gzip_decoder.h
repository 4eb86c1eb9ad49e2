// gzip decoder of several members, each header and trailer checked.
#pragma once

#include <memory>

#include "io/stream.h"

namespace hz::codec {

// Reads the first member's header at once; a bad header or a failing input
// is answered by the first read, so building never fails.
std::unique_ptr<Reader> make_gzip_decoder(std::unique_ptr<Reader> input);

}  // namespace hz::codec
