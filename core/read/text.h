// Text conversions shared by the readers.
#pragma once

#include <string>
#include <string_view>

namespace hz {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace hz
