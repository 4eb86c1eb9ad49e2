// Rebuilding a ZIP archive whose central directory is lost or damaged from
// the entries that still stand behind their local headers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "io/progress.h"
#include "records.h"

namespace hz {

// Walks the damaged file from its first byte, reads every entry that can be
// read from its local header alone, checks its data and writes each good
// entry, once per name, into "<stem> (repaired).zip" beside the file (any
// file of that name is replaced). Copies are deflated, dated now and, with a
// password, AES-256 encrypted. Entries that cannot be read are reported in
// `lost` and never fail the repair. The damaged file is mapped read-only and
// never changed. Progress: `done` is the offset reached, of the file's size.
//
// A cancel (checked at every header found) or a failure of the writer ends
// the repair with its error and leaves the new archive holding what was
// written so far. When nothing could be recovered the new archive is deleted
// and the repair fails with Corrupt("No files could be recovered").
ArchiveResult<RepairReport> repair_zip(const std::filesystem::path& path, const std::optional<std::string>& password,
                                       const ProgressRef& progress);

// The path of the rebuilt archive: the file's stem (its name less its last
// extension) and " (repaired).zip", in the file's folder.
std::filesystem::path repaired_path(const std::filesystem::path& damaged);

}  // namespace hz
