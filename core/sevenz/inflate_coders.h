// Deflate (zlib, raw) and BZip2 (libbz2) coders.
#pragma once

#include <memory>

#include "io/stream.h"
#include "sevenz/sevenz_error.h"

namespace hz::sevenz {

SevenZResult<std::unique_ptr<Reader>> open_deflate(std::unique_ptr<Reader> input);
// Several bzip2 streams one after another decode as one.
SevenZResult<std::unique_ptr<Reader>> open_bzip2(std::unique_ptr<Reader> input);

}  // namespace hz::sevenz
