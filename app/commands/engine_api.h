// The engine operations the commands call, in the form the commands use.
// Each forwards to the engine module that provides it; an operation whose
// module is not part of this build answers the Other error
// "<what> is not available in this build".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/progress.h"
#include "records.h"

namespace hz::app::engine {

namespace fs = std::filesystem;
using Password = std::optional<std::string>;

ArchiveResult<Listing> list_contents(const fs::path& path, const Password& password);
ArchiveResult<std::vector<std::uint8_t>> read_entry(const fs::path& path, const std::string& entry,
                                                    const Password& password, std::uint64_t limit);
// No format, or the io failure that stopped detection.
IoResult<std::optional<ArchiveFormat>> detect_archive_format(const fs::path& path);
ArchiveResult<std::vector<EntryFailure>> extract_archive(const fs::path& path, const fs::path& dest,
                                                         const ExtractOptions& options, const ProgressRef& progress);
ArchiveResult<TestReport> test_archive(const fs::path& path, const Password& password, const ProgressRef& progress);
ArchiveResult<void> create_archive(const std::vector<fs::path>& sources, const fs::path& dest,
                                   const CompressOptions& options, const ProgressRef& progress);
// None when name suggestion is not part of this build.
std::optional<std::string> suggest_archive_path(const std::vector<fs::path>& sources, ArchiveFormat format);
ArchiveResult<RepairReport> repair_zip(const fs::path& path, const Password& password, const ProgressRef& progress);
ArchiveResult<std::vector<std::string>> split_file(const fs::path& path, std::uint64_t part_size,
                                                   const ProgressRef& progress);
ArchiveResult<std::string> join_parts(const fs::path& path, const ProgressRef& progress);

}  // namespace hz::app::engine
