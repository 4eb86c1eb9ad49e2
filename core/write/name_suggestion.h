// Where a new archive goes and what it is called: beside the sources, named
// after what is compressed, never over anything that exists.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "records.h"

namespace hz {

// The proposed path of a new archive of `format` made from `sources` (at
// least one). Reads metadata only; never fails.
std::string suggest_archive_path(const std::vector<std::filesystem::path>& sources, ArchiveFormat format);

}  // namespace hz
