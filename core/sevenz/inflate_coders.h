// The Deflate coder: zlib's raw inflate.
#pragma once

#include <memory>

#include "io/stream.h"
#include "sevenz/sevenz_error.h"

namespace hz::sevenz {

SevenZResult<std::unique_ptr<Reader>> open_deflate(std::unique_ptr<Reader> input);

}  // namespace hz::sevenz
