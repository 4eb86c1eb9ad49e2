#include "commands/json_forms.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <span>

#include "utf8.h"

namespace hz::app {

namespace {

constexpr auto kReplaceInvalid = json::error_handler_t::replace;

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// A variant read from "name" or {"name": null}, as formats and policies are.
template <class T>
ReadResult<T> read_unit_variant(const json& v, std::span<const std::string_view> names) {
  auto by_name = [&](const std::string& name) -> ReadResult<T> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<T>(i);
    std::string msg = "unknown variant `" + name + "`, expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) msg += ", ";
      msg += "`" + std::string(names[i]) + "`";
    }
    return unexpected(std::move(msg));
  };
  if (v.is_string()) return by_name(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) return unexpected(std::string("invalid value: map, expected map with a single key"));
    auto it = v.begin();
    auto variant = by_name(it.key());
    if (!variant) return variant;
    if (!it.value().is_null()) return unexpected(invalid_type(it.value(), "unit variant"));
    return variant;
  }
  return unexpected(invalid_type(v, "string or map"));
}

constexpr std::array<std::string_view, 3> kPolicyNames = {"replace", "skip", "rename"};

// An integer from 0 to `max`; `width` names the type in refusals.
ReadResult<std::uint64_t> read_unsigned(const json& v, std::uint64_t max, std::string_view width) {
  // A value built in code may hold a non-negative count as a signed integer.
  bool non_negative = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  if (non_negative && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
  if (v.is_number_integer())
    return unexpected("invalid value: " + describe_value(v) + ", expected " + std::string(width));
  return unexpected(invalid_type(v, width));
}

ReadResult<std::uint32_t> read_u32(const json& v) {
  auto n = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return unexpected(std::move(n).error());
  return static_cast<std::uint32_t>(*n);
}

// null counts as absent.
template <class T, class Read>
ReadResult<std::optional<T>> read_nullable(const json& v, Read read) {
  if (v.is_null()) return std::optional<T>();
  auto r = read(v);
  if (!r) return unexpected(std::move(r).error());
  return std::optional<T>(std::move(*r));
}

// Walks a record given in either form. `field(i, value)` stores field i and
// gives the refusal, if any; `absent(i)` is asked for each field the object
// form leaves out and gives the refusal when that field has no default.
// Array form: `min_len` fields must be given, at most `names.size()`.
template <class Field, class Absent>
std::optional<std::string> read_record(const json& v, std::string_view struct_name,
                                       std::span<const std::string_view> names, std::size_t min_len, Field field,
                                       Absent absent) {
  if (v.is_object()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto it = v.find(std::string(names[i]));
      if (it == v.end()) continue;
      if (auto err = field(i, *it)) return err;
    }
    for (std::size_t i = 0; i < names.size(); ++i)
      if (!v.contains(std::string(names[i])))
        if (auto err = absent(i)) return err;
    return std::nullopt;
  }
  if (v.is_array()) {
    std::size_t n = v.size();
    for (std::size_t i = 0; i < n && i < names.size(); ++i)
      if (auto err = field(i, v[i])) return err;
    if (n < min_len)
      return invalid_length(
          n, "struct " + std::string(struct_name) + " with " + std::to_string(names.size()) + " elements");
    if (n > names.size()) return invalid_length(n, "fewer elements in array");
    return std::nullopt;
  }
  return invalid_type(v, "struct " + std::string(struct_name));
}

template <class T>
std::optional<std::string> store(ReadResult<T> r, T& out) {
  if (!r) return std::move(r).error();
  out = std::move(*r);
  return std::nullopt;
}

}  // namespace

std::string to_text(const json& j) { return j.dump(-1, ' ', false, kReplaceInvalid); }
std::string to_text(const ordered_json& j) { return j.dump(-1, ' ', false, kReplaceInvalid); }

std::string describe_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + to_text(v);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe_value(found) + ", expected " + std::string(expected);
}

ReadResult<std::string> read_string(const json& v) {
  if (!v.is_string()) return unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

ReadResult<std::vector<std::string>> read_string_list(const json& v) {
  if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto s = read_string(item);
    if (!s) return unexpected(std::move(s).error());
    out.push_back(std::move(*s));
  }
  return out;
}

ReadResult<std::uint64_t> read_u64(const json& v) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

ReadResult<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

ReadResult<ArchiveFormat> read_archive_format(const json& v) {
  return read_unit_variant<ArchiveFormat>(v, format_names());
}

ReadResult<OverwritePolicy> read_overwrite_policy(const json& v) {
  return read_unit_variant<OverwritePolicy>(v, kPolicyNames);
}

ReadResult<ExtractOptions> read_extract_options(const json& v) {
  static constexpr std::array<std::string_view, 4> names = {"password", "only", "overwrite", "keep_going"};
  ExtractOptions out;
  auto field = [&](std::size_t i, const json& f) -> std::optional<std::string> {
    switch (i) {
      case 0:
        return store(read_nullable<std::string>(f, read_string), out.password);
      case 1:
        return store(read_nullable<std::vector<std::string>>(f, read_string_list), out.only);
      case 2:
        return store(read_overwrite_policy(f), out.overwrite);
      default:
        return store(read_bool(f), out.keep_going);
    }
  };
  auto absent = [](std::size_t) -> std::optional<std::string> { return std::nullopt; };
  if (auto err = read_record(v, "ExtractOptions", names, 2, field, absent)) return unexpected(std::move(*err));
  return out;
}

ReadResult<CompressOptions> read_compress_options(const json& v) {
  static constexpr std::array<std::string_view, 7> names = {"format",   "level",   "password",      "encrypt_names",
                                                            "zip_zstd", "threads", "solid_block_mb"};
  CompressOptions out;
  auto field = [&](std::size_t i, const json& f) -> std::optional<std::string> {
    switch (i) {
      case 0:
        return store(read_archive_format(f), out.format);
      case 1:
        return store(read_u32(f), out.level);
      case 2:
        return store(read_nullable<std::string>(f, read_string), out.password);
      case 3:
        return store(read_bool(f), out.encrypt_names);
      case 4:
        return store(read_bool(f), out.zip_zstd);
      case 5:
        return store(read_u32(f), out.threads);
      default:
        return store(read_nullable<std::uint32_t>(f, read_u32), out.solid_block_mb);
    }
  };
  auto absent = [&](std::size_t i) -> std::optional<std::string> {
    if (i == 0) return missing_field(names[0]);
    return std::nullopt;
  };
  if (auto err = read_record(v, "CompressOptions", names, 1, field, absent)) return unexpected(std::move(*err));
  return out;
}

ReadResult<CompressReq> read_compress_req(const json& v) {
  static constexpr std::array<std::string_view, 4> names = {"sources", "dest", "options", "split_mb"};
  CompressReq out;
  auto field = [&](std::size_t i, const json& f) -> std::optional<std::string> {
    switch (i) {
      case 0:
        return store(read_string_list(f), out.sources);
      case 1:
        return store(read_string(f), out.dest);
      case 2:
        return store(read_compress_options(f), out.options);
      default:
        return store(read_nullable<std::uint64_t>(f, read_u64), out.split_mb);
    }
  };
  auto absent = [&](std::size_t i) -> std::optional<std::string> {
    if (i < 3) return missing_field(names[i]);
    return std::nullopt;
  };
  if (auto err = read_record(v, "CompressReq", names, 4, field, absent)) return unexpected(std::move(*err));
  return out;
}

namespace {

// A JSON string as to_text writes it. Names that need nothing escaped and
// are well-formed UTF-8 (nearly all) are copied as they are.
void append_string(std::string& out, std::string_view s) {
  bool plain = std::none_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || c == '"' || c == '\\';
  });
  if (plain && is_valid_utf8(s)) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += to_text(json(std::string(s)));
  }
}

void append_number(std::string& out, std::uint64_t n) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string listing_text(const Listing& l) {
  std::string out;
  out.reserve(96 + l.entries.size() * 96);
  out += "{\"format\":";
  append_string(out, format_name(l.format));
  out += ",\"entries\":[";
  for (std::size_t i = 0; i < l.entries.size(); ++i) {
    const EntryInfo& e = l.entries[i];
    if (i > 0) out += ',';
    out += "{\"path\":";
    append_string(out, e.path);
    out += ",\"size\":";
    append_number(out, e.size);
    out += ",\"packed\":";
    append_number(out, e.packed);
    out += ",\"is_dir\":";
    out += flag(e.is_dir);
    out += ",\"encrypted\":";
    out += flag(e.encrypted);
    out += '}';
  }
  out += "],\"encrypted\":";
  out += flag(l.encrypted);
  out += ",\"solid\":";
  out += flag(l.solid);
  out += ",\"archive_size\":";
  append_number(out, l.archive_size);
  out += '}';
  return out;
}

json entry_failures_json(const std::vector<EntryFailure>& failures) {
  json out = json::array();
  for (const auto& [name, message] : failures) out.push_back(json::array({name, message}));
  return out;
}

}  // namespace hz::app
