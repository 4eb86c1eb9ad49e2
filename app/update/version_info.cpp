#include "update/version_info.h"

#include <optional>

#include "commands/services.h"
#include "update/https_get.h"

namespace hz::app {

namespace {

constexpr const char* kPlatformEntry = "linux";

// Far above any real version document; the reading stops there.
constexpr std::size_t kMaxDocumentBytes = 1 << 20;
// Arrays and objects inside one another; a real document needs three or four.
constexpr int kMaxDepth = 32;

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
std::string reader_text(const json::exception& e) {
  std::string text = e.what();
  if (text.starts_with("[")) {
    auto close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

// "line L, column C" of the byte at `at`, counted as the JSON reader counts
// them (columns from 1, after the last line break).
std::string position(std::string_view text, std::size_t at) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < at; ++i) {
    ++column;
    if (text[i] == '\n') {
      ++line;
      column = 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// What the JSON reader would not refuse but this document must not hold:
// nesting deeper than kMaxDepth (the reader's value would take a stack
// frame per level to copy and to write) and a NUL byte outside a string
// (the reader takes it for the end of the input, so anything after it
// would go unread). A NUL inside a string the reader refuses itself.
std::optional<std::string> shape_problem(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth)
        return "more than " + std::to_string(kMaxDepth) + " levels of nesting at " + position(text, i);
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == '\0') {
      return "NUL byte at " + position(text, i);
    }
  }
  return std::nullopt;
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
  if (auto problem = shape_problem(body)) return unexpected(looks_wrong("Failed to read JSON: " + *problem));
  try {
    // Strict: one value, then white space only.
    return update_info(json::parse(body));
  } catch (const json::exception& e) {
    // Syntax errors, and numbers out of range among others.
    return unexpected(looks_wrong("Failed to read JSON: " + reader_text(e)));
  }
}

Expected<json, std::string> fetch_version_info(const UpdateSettings& settings) {
  std::string body;
  BodyHandler handler{
      .begin = {},
      .take = [&body](std::span<const std::uint8_t> piece) -> std::optional<std::string> {
        if (piece.size() > kMaxDocumentBytes - body.size())
          return looks_wrong("the document is larger than " + std::to_string(kMaxDocumentBytes >> 20) + " MiB");
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return std::nullopt;
      },
  };
  auto got = https_get(
      {settings.prefix() + "version.json", settings.prefix(), settings.ca_bundle, settings.check_timeout}, handler);
  if (!got) {
    const GetFailure& f = got.error();
    if (f.stage == GetStage::Body) return unexpected(looks_wrong(f.text));
    if (f.stage == GetStage::Handler) return unexpected(f.text);
    return unexpected("Couldn't reach " + settings.host + " (" + f.text + ")");
  }
  return update_info_from_text(body);
}

}  // namespace hz::app
