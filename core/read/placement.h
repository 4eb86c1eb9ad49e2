// Where an extracted entry lands: selection, the path guard that keeps every
// entry inside the destination, conflicts with existing files, and copying
// an entry's bytes to disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "io/progress.h"
#include "records.h"

namespace hz {

// Entry paths in normal form; no set selects everything.
using SelectionSet = std::unordered_set<std::string>;

// The selection set of ExtractOptions::only (each path in normal form).
std::optional<SelectionSet> make_selection(const std::optional<std::vector<std::string>>& only);

// True when the entry or one of its parent folders is in the set.
bool is_selected(const std::optional<SelectionSet>& selection, std::string_view name);

// The target path inside dest, or none when the name would leave it (a root,
// a drive or network prefix, ".."), names nothing, or holds a NUL byte.
std::optional<std::filesystem::path> safe_entry_path(const std::filesystem::path& dest, std::string_view name);

// The path to write for the policy, or none to skip the entry. The search
// for a free numbered name fails with the cancel failure once the flag is
// set.
IoResult<std::optional<std::filesystem::path>> resolve_conflict(const std::filesystem::path& target,
                                                                OverwritePolicy policy, const Progress& progress);

// Copies the reader into a new file at path (parents created), checking the
// cancel flag before every read; what was read before a failure is written.
IoResult<void> write_entry_file(Reader& reader, const std::filesystem::path& path, const Progress& progress);

// Deletes the partly written file; answers the failure that stopped it.
ArchiveError discard_failed_output(const std::filesystem::path& path, ArchiveError error);

}  // namespace hz
