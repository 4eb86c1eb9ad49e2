// The walk of the sources of a new archive into its flat entry list.
#pragma once

#include <filesystem>
#include <vector>

#include "records.h"
#include "write/source_entry.h"

namespace hz {

// For each source in order: a file gives one entry named by its last
// component; a folder (a link to one included) gives itself and everything
// below it, depth first, each folder before its contents, in the order the
// listings give them, named relative to the source's parent with "/".
// Links inside a folder are skipped with their targets, and so are special
// files (pipes, sockets, devices), which hold no data to store.
// A file source whose metadata cannot be read fails with error_from_io; a
// folder that cannot be listed fails with Io("IO error for operation on
// <path>: <system text>").
ArchiveResult<SourceList> walk_sources(const std::vector<std::filesystem::path>& sources);

}  // namespace hz
