// 7z rules shared by listing, preview, extraction and test.
#pragma once

#include <vector>

#include "records.h"
#include "sevenz/archive.h"

namespace hz {

// Does some coder of some block use AES-256 with SHA-256 key derivation
// (method id 06 F1 07 01)?
bool uses_7z_aes(const std::vector<sevenz::Folder>& folders);

// Preview: with a password given for AES data, every failure but a missing
// password or a cancel means the password was wrong.
ArchiveError classify_7z_preview_failure(sevenz::SevenZError failure, bool uses_aes, bool password_given);

// Extraction: the same rule, as long as no entry with data has been decoded.
ArchiveError classify_7z_failure(ArchiveError error, bool uses_aes, bool password_given, bool entry_decoded);

}  // namespace hz
