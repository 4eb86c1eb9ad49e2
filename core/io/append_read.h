// One read appended to a growing buffer, for readers that gather input
// ahead of the place they decode.
#pragma once

#include <cstdint>
#include <vector>

#include "io/stream.h"

namespace hz {

// Reads at most `size` bytes onto the end of `to`; answers how many came
// (0 at the end of the input). On a failure `to` is as it was.
inline IoResult<std::size_t> append_read(Reader& reader, std::vector<std::uint8_t>& to, std::size_t size) {
  std::size_t old = to.size();
  to.resize(old + size);
  auto n = reader.read(std::span<std::uint8_t>(to.data() + old, size));
  to.resize(n ? old + *n : old);
  return n;
}

}  // namespace hz
