// The version check: the update server's version document, read into the
// answer of check_update.
//
// The document is one JSON value; the keys read are "build", "notes" and
// "files" → "linux" → "url", "sha256", "size". A key that is missing, or
// looked up in something that is not an object, reads as null.
#pragma once

#include <string>
#include <string_view>

#include "commands/json_forms.h"
#include "update/update_settings.h"

namespace hz::app {

// The answer of check_update, keys in sorted order: "current", "latest",
// "newer", "notes", "sha256", "size", "url".
json update_info(const json& document);

// The document's text read into that answer, or the failure text
// "The update information looks wrong (Failed to read JSON: ...)".
Expected<json, std::string> update_info_from_text(std::string_view body);

// The whole work of check_update: fetch "https://" + host + "/version.json"
// within the check's time limit and read it. Blocks; run it off the main
// thread.
Expected<json, std::string> fetch_version_info(const UpdateSettings& settings);

}  // namespace hz::app
