/*
 * Turns an ArchiveError into the code and message pair the front end receives. The code comes from
 * ERROR_CODES, picked by the error's kind. The message is the error's display text, unless its
 * lower-cased form contains a needle from kRewrites; then the sentence of the first matching row
 * replaces it. serialize_command_error puts the pair into a JSON object with two keys.
 */
#include "commands/command_error.h"

#include <utility>

namespace hz::app {

namespace {

struct Rewrite {
  // Needles are written in lower case, since they are matched against the lowered text.
  std::string_view needle;  // sought in the lower-cased display text
  std::string_view sentence;
};

constexpr std::string_view kChecksum = "Some data is damaged (checksum mismatch)";
constexpr std::string_view kRepair = "The archive is damaged or incomplete. Try Repair.";

// The first row whose text occurs decides.
constexpr std::array<Rewrite, 8> kRewrites = {{
    {"checksumverificationfailed", kChecksum},
    {"invalid checksum", kChecksum},
    {"crc", kChecksum},
    {"could not open next volume", "A part of this split archive is missing. Put all parts in the same folder."},
    {"could not find eocd", kRepair},
    {"central directory", kRepair},
    {"permission denied", "Permission denied. Choose another folder."},
    {"no space", "The disk is full."},
}};

}  // namespace

std::string_view error_code(const ArchiveError& e) { return ERROR_CODES[static_cast<std::size_t>(e.kind)]; }

std::string friendly_message(const ArchiveError& e) {
  std::string text = error_message(e);
  std::string lower = to_lower_unicode(text);
  // For example, "CRC error in entry" lowers to contain "crc" and becomes the checksum sentence,
  // even if it also says "no space".
  for (const auto& r : kRewrites)
    if (lower.find(r.needle) != std::string::npos) return std::string(r.sentence);
  return text;
}

CommandError to_command_error(ArchiveError e) {
  CommandError out{std::string(error_code(e)), friendly_message(e)};
  return out;
}

nlohmann::json serialize_command_error(CommandError e) {
  nlohmann::json j = nlohmann::json::object();
  j["code"] = std::move(e.code);
  j["message"] = std::move(e.message);
  return j;
}

}  // namespace hz::app
