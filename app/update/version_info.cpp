#include "update/version_info.h"

#include "commands/services.h"
#include "update/https_get.h"

namespace hz::app {

namespace {

constexpr const char* kPlatformEntry = "linux";

const json& field(const json& v, const char* key) {
  static const json kNull;
  if (!v.is_object()) return kNull;
  auto it = v.find(key);
  return it == v.end() ? kNull : *it;
}

// A non-negative integer written without a decimal point or an exponent,
// cut to its low 32 bits; 0 for anything else.
std::uint32_t latest_build(const json& build) {
  if (build.is_number_unsigned()) return static_cast<std::uint32_t>(build.get<std::uint64_t>());
  if (build.is_number_integer() && build.get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(build.get<std::int64_t>());
  return 0;
}

std::string looks_wrong(const std::string& reason) { return "The update information looks wrong (" + reason + ")"; }

// The reader's own description, without the library's bracketed tag.
std::string reader_text(const json::parse_error& e) {
  std::string text = e.what();
  if (text.starts_with("[")) {
    auto close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

}  // namespace

json update_info(const json& document) {
  const json& entry = field(field(document, "files"), kPlatformEntry);
  const json& url = field(entry, "url");
  std::uint32_t latest = latest_build(field(document, "build"));
  json info = json::object();
  info["current"] = BUILD_NUMBER;
  info["latest"] = latest;
  info["newer"] = latest > BUILD_NUMBER && url.is_string();
  info["notes"] = field(document, "notes");
  info["sha256"] = field(entry, "sha256");
  info["size"] = field(entry, "size");
  info["url"] = url;
  return info;
}

Expected<json, std::string> update_info_from_text(std::string_view body) {
  try {
    // Strict: one value, then white space only.
    return update_info(json::parse(body));
  } catch (const json::parse_error& e) {
    return unexpected(looks_wrong("Failed to read JSON: " + reader_text(e)));
  }
}

Expected<json, std::string> fetch_version_info(const UpdateSettings& settings) {
  std::string body;
  BodyHandler handler{
      .begin = {},
      .take = [&body](std::span<const std::uint8_t> piece) -> std::optional<std::string> {
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return std::nullopt;
      },
  };
  auto got = https_get(
      {settings.prefix() + "version.json", settings.prefix(), settings.ca_bundle, settings.check_timeout}, handler);
  if (!got) {
    const GetFailure& f = got.error();
    if (f.stage == GetStage::Body) return unexpected(looks_wrong(f.text));
    return unexpected("Couldn't reach " + settings.host + " (" + f.text + ")");
  }
  return update_info_from_text(body);
}

}  // namespace hz::app
