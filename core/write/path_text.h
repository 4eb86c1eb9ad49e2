// Path and name helpers shared by archive creation and name suggestion.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hz {

// The path without separators at its end ("/x/y/" -> "/x/y"); a root stays.
std::filesystem::path without_trailing_separators(std::filesystem::path p);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace hz
