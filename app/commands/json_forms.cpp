/*
 * Converts between JSON and the engine's records. Readers accept a record as an object keyed by
 * field name or as an array by position, and a unit variant as a name or a single-key object
 * holding null. Refusals are texts of the form "invalid type: …, expected …", built by
 * describe_value and invalid_type. Each record reader is a static table of FieldForm entries whose
 * read functions store into the record through `store`, so read_record drives every record with
 * one loop. Answers are written through to_text, except listing_text, which appends its text by
 * hand.
 */
#include "commands/json_forms.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <span>

#include "utf8.h"

namespace hz::app {

namespace {

// Ill-formed UTF-8 becomes U+FFFD instead of making dump throw.
constexpr auto kReplaceInvalid = json::error_handler_t::replace;

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// A variant read from "name" or {"name": null}, as formats and policies are.
template <class T>
ReadResult<T> read_unit_variant(const json& v, std::span<const std::string_view> names) {
  // A name maps to its index in `names`, cast to T, so the enum's values must follow the same
  // order: "skip" is index 1, the OverwritePolicy with value 1.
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
    // {"skip":null,"rename":null} is refused before any name is checked.
    if (v.size() != 1) return unexpected(std::string("invalid value: map, expected map with a single key"));
    auto it = v.begin();
    auto variant = by_name(it.key());
    if (!variant) return variant;
    // {"skip": 3} is refused because a unit variant carries no value.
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
  // The signed check lets a signed 5 through, while -1 is refused. A u32 read of 4294967296 gives
  // "invalid value: integer `4294967296`, expected u32". Floats and strings fall through to
  // invalid_type.
  if (non_negative && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
  if (v.is_number_integer())
    return unexpected("invalid value: " + describe_value(v) + ", expected " + std::string(width));
  return unexpected(invalid_type(v, width));
}

ReadResult<std::uint32_t> read_u32(const json& v) {
  auto n = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return unexpected(std::move(n).error());
  // n was bounded by the u32 maximum, so the cast keeps every bit.
  return static_cast<std::uint32_t>(*n);
}

// null counts as absent.
template <class T, class Read>
ReadResult<std::optional<T>> read_nullable(const json& v, Read read) {
  // A present null gives an empty optional; an absent field never reaches this reader at all.
  if (v.is_null()) return std::optional<T>();
  auto r = read(v);
  if (!r) return unexpected(std::move(r).error());
  return std::optional<T>(std::move(*r));
}

template <class T>
std::optional<std::string> store(ReadResult<T> r, T& out) {
  if (!r) return std::move(r).error();
  out = std::move(*r);
  return std::nullopt;
}

// One field of a record: its name, how it is read into the record (giving
// the refusal, if any), and whether the object form may leave it out.
template <class Record>
struct FieldForm {
  std::string_view name;
  std::optional<std::string> (*read)(const json& value, Record& out);
  bool required = false;
};

// Reads a record given in either form: an object by field name, or an
// array by position in the fields' declared order, of which `min_len` must
// be given.
template <class Record>
std::optional<std::string> read_record(const json& v, std::string_view struct_name,
                                       std::span<const FieldForm<Record>> fields, std::size_t min_len, Record& out) {
  if (v.is_object()) {
    // Fields are read in table order, not object order, and unknown keys are ignored. The first
    // refusal wins before the required check, so {"level":"x"} reports the level, not the missing
    // format.
    for (const auto& f : fields) {
      auto it = v.find(std::string(f.name));
      if (it == v.end()) continue;
      if (auto err = f.read(*it, out)) return err;
    }
    for (const auto& f : fields)
      if (f.required && !v.contains(std::string(f.name))) return missing_field(f.name);
    return std::nullopt;
  }
  if (v.is_array()) {
    std::size_t n = v.size();
    // Elements are read before the length checks. A bad element is therefore reported even in a
    // short array, and fields past the given elements keep their defaults.
    for (std::size_t i = 0; i < n && i < fields.size(); ++i)
      if (auto err = fields[i].read(v[i], out)) return err;
    // With CompressReq's min_len of 4, three elements give "invalid length 3, expected struct
    // CompressReq with 4 elements", and five give "invalid length 5, expected fewer elements in
    // array".
    if (n < min_len)
      return invalid_length(
          n, "struct " + std::string(struct_name) + " with " + std::to_string(fields.size()) + " elements");
    if (n > fields.size()) return invalid_length(n, "fewer elements in array");
    return std::nullopt;
  }
  return invalid_type(v, "struct " + std::string(struct_name));
}

}  // namespace

// Compact, with non-ASCII text written as UTF-8 rather than escaped.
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
      // dump writes the number as JSON does: floating point `1.5`.
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      // to_text quotes and escapes the string: string "a\"b".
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
  using R = ExtractOptions;
  // Captureless lambdas convert to the function pointers FieldForm holds, which lets the table be
  // constexpr.
  static constexpr FieldForm<R> fields[] = {
      {"password", [](const json& f, R& o) { return store(read_nullable<std::string>(f, read_string), o.password); }},
      {"only",
       [](const json& f, R& o) { return store(read_nullable<std::vector<std::string>>(f, read_string_list), o.only); }},
      {"overwrite", [](const json& f, R& o) { return store(read_overwrite_policy(f), o.overwrite); }},
      {"keep_going", [](const json& f, R& o) { return store(read_bool(f), o.keep_going); }},
  };
  ExtractOptions out;
  // Object and array forms differ: the object form requires no ExtractOptions field, but an array
  // must give at least password and only. Missing fields keep ExtractOptions' defaults.
  if (auto err = read_record<R>(v, "ExtractOptions", fields, 2, out)) return unexpected(std::move(*err));
  return out;
}

ReadResult<CompressOptions> read_compress_options(const json& v) {
  using R = CompressOptions;
  static constexpr FieldForm<R> fields[] = {
      {"format", [](const json& f, R& o) { return store(read_archive_format(f), o.format); }, true},
      {"level", [](const json& f, R& o) { return store(read_u32(f), o.level); }},
      {"password", [](const json& f, R& o) { return store(read_nullable<std::string>(f, read_string), o.password); }},
      {"encrypt_names", [](const json& f, R& o) { return store(read_bool(f), o.encrypt_names); }},
      {"zip_zstd", [](const json& f, R& o) { return store(read_bool(f), o.zip_zstd); }},
      {"threads", [](const json& f, R& o) { return store(read_u32(f), o.threads); }},
      {"solid_block_mb",
       [](const json& f, R& o) { return store(read_nullable<std::uint32_t>(f, read_u32), o.solid_block_mb); }},
  };
  CompressOptions out;
  if (auto err = read_record<R>(v, "CompressOptions", fields, 1, out)) return unexpected(std::move(*err));
  return out;
}

ReadResult<CompressReq> read_compress_req(const json& v) {
  using R = CompressReq;
  static constexpr FieldForm<R> fields[] = {
      {"sources", [](const json& f, R& o) { return store(read_string_list(f), o.sources); }, true},
      {"dest", [](const json& f, R& o) { return store(read_string(f), o.dest); }, true},
      {"options", [](const json& f, R& o) { return store(read_compress_options(f), o.options); }, true},
      {"split_mb", [](const json& f, R& o) { return store(read_nullable<std::uint64_t>(f, read_u64), o.split_mb); }},
  };
  CompressReq out;
  if (auto err = read_record<R>(v, "CompressReq", fields, 4, out)) return unexpected(std::move(*err));
  return out;
}

namespace {

// A JSON string as to_text writes it. Names that need nothing escaped and
// are well-formed UTF-8 (nearly all) are copied as they are.
void append_string(std::string& out, std::string_view s) {
  // Control bytes, quotes and backslashes need escaping. Bytes from 0x80 up pass only as valid
  // UTF-8, so the copied text and the to_text fallback give the same output.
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
  // 24 bytes hold the 20 digits of the largest uint64.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string listing_text(const Listing& l) {
  std::string out;
  // Roughly 96 bytes per entry plus the frame, to cut reallocations; the string still grows if
  // this falls short.
  out.reserve(96 + l.entries.size() * 96);
  // Keys appear in this fixed order, unlike json objects, which sort their keys.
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
  // Each failure becomes a two-element array [name, message].
  for (const auto& [name, message] : failures) out.push_back(json::array({name, message}));
  return out;
}

}  // namespace hz::app
