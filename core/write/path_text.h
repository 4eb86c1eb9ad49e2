// Path and name helpers shared by archive creation and name suggestion.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "utf8.h"

namespace hz {

// The path without separators at its end ("/x/y/" -> "/x/y"); a root stays.
std::filesystem::path without_trailing_separators(std::filesystem::path p);

}  // namespace hz
