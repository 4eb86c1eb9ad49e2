// Writing a part set (a.zip.001, a.zip.002, ...) back into one file.
#pragma once

#include <filesystem>
#include <string>

#include "io/progress.h"
#include "records.h"

namespace hz {

// Joins the set that `member` (any of its parts) belongs to into one file
// beside it, named after part 1 without its number (a.zip.001 -> a.zip), or
// with " (2)", " (3)", ... before the extension when that name is taken.
// Answers the output's path. On a failure after the output was created, a
// cancel included, the output is deleted.
ArchiveResult<std::string> join_parts(const std::filesystem::path& member, const ProgressRef& progress);

// The first free name for the output of a join whose base path is `base`.
std::filesystem::path free_join_output(const std::filesystem::path& base);

}  // namespace hz
