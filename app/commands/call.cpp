/*
 * Reads typed command arguments out of a call's JSON arguments. Each reader gives either the value
 * or a refusal text built by argument_failure. lookup finds the raw value under the key, and
 * read_arg passes that value to a converter, wrapping any converter failure in the same refusal
 * form. arg_optional_text does its own lookup, because there absence, null and arguments that are
 * not an object give no value instead of a refusal.
 */
#include "commands/call.h"

namespace hz::app {

namespace {

// The raw JSON value under the key, or the reason there is none.
Arg<const json*> lookup(const CommandCall& call, std::string_view key) {
  // get_if gives null when the call carries a RawBody, so a raw-bytes body is refused by every
  // reader that comes here.
  const json* args = std::get_if<json>(&call.args);
  if (!args) return unexpected(argument_failure(call.name, key, "the arguments are not JSON"));
  if (!args->is_object())
    return unexpected(argument_failure(call.name, key, invalid_type(*args, "a map of arguments")));
  // find takes a std::string, so the view is copied into one.
  auto it = args->find(std::string(key));
  if (it == args->end()) return unexpected(argument_failure(call.name, key, "missing required key"));
  return &*it;
}

// Read is a converter from json to an Expected-like result; its error text becomes the reason part
// of the refusal.
template <class T, class Read>
Arg<T> read_arg(const CommandCall& call, std::string_view key, Read read) {
  auto v = lookup(call, key);
  // The lookup error is already a full refusal text, so it is passed on without being wrapped a
  // second time.
  if (!v) return unexpected(std::move(v).error());
  auto r = read(**v);
  if (!r) return unexpected(argument_failure(call.name, key, r.error()));
  return std::move(*r);
}

}  // namespace

// For example, key "path", command start_extract and reason "missing required key" give "invalid
// argument `path` of command start_extract: missing required key".
std::string argument_failure(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid argument `" + std::string(key) + "` of command " + std::string(command) + ": " + std::string(reason);
}

Arg<std::string> arg_text(const CommandCall& call, std::string_view key) {
  return read_arg<std::string>(call, key, read_string);
}

Arg<std::optional<std::string>> arg_optional_text(const CommandCall& call, std::string_view key) {
  const json* args = std::get_if<json>(&call.args);
  if (!args) return unexpected(argument_failure(call.name, key, "the arguments are not JSON"));
  // Unlike lookup, arguments that are not an object count as absent here, not as a refusal.
  if (!args->is_object()) return std::optional<std::string>();
  auto it = args->find(std::string(key));
  // A JSON null is treated the same as a missing key.
  if (it == args->end() || it->is_null()) return std::optional<std::string>();
  // Any other type, for example a number, is refused with the type named.
  if (!it->is_string()) return unexpected(argument_failure(call.name, key, invalid_type(*it, "a string")));
  return std::optional<std::string>(it->get<std::string>());
}

Arg<std::vector<std::string>> arg_text_list(const CommandCall& call, std::string_view key) {
  return read_arg<std::vector<std::string>>(call, key, read_string_list);
}

Arg<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key) {
  return read_arg<std::uint64_t>(call, key, read_u64);
}

Arg<bool> arg_flag(const CommandCall& call, std::string_view key) { return read_arg<bool>(call, key, read_bool); }

Arg<ArchiveFormat> arg_format(const CommandCall& call, std::string_view key) {
  return read_arg<ArchiveFormat>(call, key, read_archive_format);
}

Arg<ExtractOptions> arg_extract_options(const CommandCall& call, std::string_view key) {
  return read_arg<ExtractOptions>(call, key, read_extract_options);
}

Arg<CompressReq> arg_compress_req(const CommandCall& call, std::string_view key) {
  return read_arg<CompressReq>(call, key, read_compress_req);
}

}  // namespace hz::app
