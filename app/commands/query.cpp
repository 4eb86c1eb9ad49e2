/*
 * Implements the query commands. Each reads its arguments from the call, asks the read or write
 * engine, and answers once with an ok text, raw bytes or a failure. listed is the shared front of
 * list_archive and smart_destination: it answers any refusal or archive error itself, so its
 * callers reply only on success. destinations_for derives the three extraction targets from the
 * listing's top-level names.
 */
#include "commands/query.h"

#include <optional>
#include <set>

#include "commands/command_error.h"
#include "commands/paths.h"
#include "format.h"
#include "read/read.h"
#include "write/name_suggestion.h"

namespace hz::app {

namespace {

void reply_error(CommandCall& call, ArchiveError e) {
  // Engine errors are mapped to the command error form, then serialized into a failure answer.
  call.reply(Answer::failure(serialize_command_error(to_command_error(std::move(e)))));
}

// Reads `path` and `password` and lists the archive; answers the failure
// itself and gives nothing when either step fails.
std::optional<Listing> listed(CommandCall& call, std::string& path) {
  auto p = arg_text(call, "path");
  if (!p) {
    reply_refusal(call, p.error());
    return std::nullopt;
  }
  auto password = arg_optional_text(call, "password");
  if (!password) {
    reply_refusal(call, password.error());
    return std::nullopt;
  }
  auto listing = list_contents(*p, *password);
  if (!listing) {
    reply_error(call, std::move(listing).error());
    return std::nullopt;
  }
  // `path` is written only when listing succeeded.
  path = std::move(*p);
  return std::move(*listing);
}

}  // namespace

Destinations destinations_for(const std::string& archive_path, const Listing& listing) {
  Destinations d;
  // "." only for a root or empty path; a bare archive name gives "", and the joins below then give
  // the folder name alone.
  d.here = parent_text(archive_path).value_or(".");

  std::set<std::string> top;
  bool any_nested = false;  // some path holds a "/" or some entry is a folder
  for (const auto& e : listing.entries) {
    auto slash = e.path.find('/');
    if (slash != std::string::npos || e.is_dir) any_nested = true;
    // With no slash, substr takes the whole path. A path starting with "/" has an empty first part
    // and is skipped.
    std::string first = e.path.substr(0, slash);
    if (!first.empty()) top.insert(std::move(first));
  }
  // Spread means not exactly one top-level name, or nothing nested. For "docs/a" and "docs/b"
  // there is one nested top and nothing is spread. "a.txt" and "b.txt" are spread.
  bool spread = top.size() != 1 || !any_nested;

  std::string joined = join_text(d.here, archive_base_name(archive_path));
  // Smart extraction gets its own fresh folder only for a spread archive of two or more entries.
  // Otherwise it goes beside the archive, as a single folder or single file brings its own name.
  d.smart = spread && listing.entries.size() >= 2 ? unique_path(joined) : d.here;
  // When the archive already holds a single folder, the joined name is used as it stands, without
  // a free-name probe.
  d.folder = spread ? unique_path(joined) : joined;
  return d;
}

json destinations_json(const Destinations& d) {
  json j = json::object();
  j["here"] = d.here;
  j["folder"] = d.folder;
  j["smart"] = d.smart;
  return j;
}

void list_archive(CommandCall& call) {
  std::string path;
  if (auto listing = listed(call, path)) call.reply(Answer::ok(listing_text(*listing)));
}

void preview_entry(CommandCall& call) {
  auto path = arg_text(call, "path");
  if (!path) return reply_refusal(call, path.error());
  auto entry = arg_text(call, "entry");
  if (!entry) return reply_refusal(call, entry.error());
  auto password = arg_optional_text(call, "password");
  if (!password) return reply_refusal(call, password.error());
  // The engine is asked for at most MAX_PREVIEW_BYTES, 200 MiB, and the bytes are answered raw
  // rather than as JSON.
  auto bytes = read_entry(*path, *entry, *password, MAX_PREVIEW_BYTES);
  if (!bytes) return reply_error(call, std::move(bytes).error());
  call.reply(Answer::raw(std::move(*bytes)));
}

void smart_destination(CommandCall& call) {
  std::string path;
  if (auto listing = listed(call, path))
    call.reply(Answer::ok(to_text(destinations_json(destinations_for(path, *listing)))));
}

void suggest_archive_name(CommandCall& call) {
  auto sources = arg_text_list(call, "sources");
  if (!sources) return reply_refusal(call, sources.error());
  auto format = arg_format(call, "format");
  if (!format) return reply_refusal(call, format.error());
  // The engine's suggestion needs a source to start from.
  if (sources->empty())
    return reply_refusal(call, argument_failure(call.name, "sources", "at least one path is needed"));

  auto paths = to_source_list(*sources);
  // One source in a single-file format gets the source path plus the format's extension, moved to
  // a free name. Everything else uses the engine's suggestion.
  std::string answer = is_single_file(*format) && paths.size() == 1
                           ? unique_path(paths[0].string() + "." + std::string(format_extension(*format)))
                           : suggest_archive_path(paths, *format);
  call.reply(Answer::ok(to_text(json(answer))));
}

void detect_format(CommandCall& call) {
  auto path = arg_text(call, "path");
  if (!path) return reply_refusal(call, path.error());
  auto found = detect_archive_format(*path);
  // null both when detection failed and when it found no format.
  json answer = nullptr;
  if (found && *found) answer = std::string(format_name(**found));
  call.reply(Answer::ok(to_text(answer)));
}

}  // namespace hz::app
