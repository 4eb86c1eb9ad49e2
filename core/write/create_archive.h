// Archive creation: a new archive of any writable format from files and
// folders, written to a working file beside the destination and renamed
// onto it when complete.
//
// Order: refuse RAR; walk the sources; refuse a single-file format unless
// the sources are exactly one file; set the progress total (the sum of the
// file sizes); create the working file; write the format's branch; rename.
// Every failure after the working file was created deletes it, a cancel
// included; only a failed final rename leaves it in place. An existing file
// at the destination is untouched until the rename replaces it.
#pragma once

#include <filesystem>
#include <vector>

#include "io/progress.h"
#include "records.h"

namespace hz {

ArchiveResult<void> create_archive(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& dest,
                                   const CompressOptions& options, const ProgressRef& progress);

inline constexpr const char* kRarNotCreated = "RAR can be opened but not created (the format is proprietary)";
inline constexpr const char* kSingleFileOnly =
    "This format holds a single file. Use a .tar version for folders or several files.";

}  // namespace hz
