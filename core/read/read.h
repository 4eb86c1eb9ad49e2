// Reading archives of every format: listing, preview of one entry,
// extraction and test. Each call opens, reads and closes the archive; none
// keeps state between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/progress.h"
#include "records.h"

namespace hz {

// The table of contents. The password serves 7z and RAR archives whose
// headers are encrypted.
ArchiveResult<Listing> list_contents(const std::filesystem::path& path, const std::optional<std::string>& password);

// The decoded bytes of one entry (matched by its name in normal form), at
// most `limit` bytes; larger entries fail with "File is too large to preview".
ArchiveResult<std::vector<std::uint8_t>> read_entry(const std::filesystem::path& path, const std::string& name,
                                                    const std::optional<std::string>& password, std::uint64_t limit);

// Unpacks the selected entries into dest; answers the entries that failed
// (only under keep_going).
ArchiveResult<std::vector<EntryFailure>> extract_archive(const std::filesystem::path& path,
                                                         const std::filesystem::path& dest,
                                                         const ExtractOptions& options, const ProgressRef& progress);

// Decodes every entry and throws the bytes away.
ArchiveResult<TestReport> test_archive(const std::filesystem::path& path, const std::optional<std::string>& password,
                                       const ProgressRef& progress);

// The one entry name of a single-file archive: the file name less its last
// extension ("file" when nothing is left).
std::string stream_entry_name(const std::filesystem::path& path);

}  // namespace hz
