// The error answer of the archive commands and of failed jobs: a short code
// the front end acts on and a message for the user.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "records.h"

namespace hz::app {

struct CommandError {
  std::string code;
  std::string message;
  bool operator==(const CommandError&) const = default;
};

// Indexed by ArchiveErrorKind.
inline constexpr std::array<std::string_view, 7> ERROR_CODES = {
    "need-password", "wrong-password", "unsupported", "cancelled", "corrupt", "io", "other"};

std::string_view error_code(const ArchiveError& e);
// The display text, with a few well-known low-level failures replaced by a
// plain sentence.
std::string friendly_message(const ArchiveError& e);
CommandError to_command_error(ArchiveError e);
// {"code": ..., "message": ...}
nlohmann::json serialize_command_error(CommandError e);

}  // namespace hz::app
