// Format detection: the first bytes of the data, with the file's name as a
// second witness where the bytes alone cannot tell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "io/stream.h"
#include "records.h"

namespace hz {

// The format of a plain file or of the part set any member names; no format
// when nothing matches. Only opening, reading or seeking the data fails.
IoResult<std::optional<ArchiveFormat>> detect_archive_format(const std::filesystem::path& path);

// Up to 512 bytes read from a fresh decoder. A failing read only ends the
// probe early.
std::vector<std::uint8_t> probe_decoded_head(Reader& decoder);

}  // namespace hz
