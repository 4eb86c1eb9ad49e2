// Bytes from the system's random source (salts, IVs).
#pragma once

#include <cstdint>
#include <span>

#include "io/io_error.h"

namespace hz {

IoResult<void> system_random(std::span<std::uint8_t> buf);

}  // namespace hz
