// The JSON forms of the engine's records: how they are written into answers
// and read from command arguments.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records.h"
#include "result.h"

namespace hz::app {

using json = nlohmann::json;                  // objects keep their keys sorted
using ordered_json = nlohmann::ordered_json;  // objects keep their declared order

// Compact JSON text; ill-formed UTF-8 in strings becomes U+FFFD.
std::string to_text(const json& j);
std::string to_text(const ordered_json& j);

// The listing's compact JSON text, fields in declared order. Written
// directly: an archive of many thousands of entries is the largest answer
// the front end gets.
std::string listing_text(const Listing& listing);
// [name, message] pairs.
json entry_failures_json(const std::vector<EntryFailure>& failures);

// What a start command hands to the compression job.
struct CompressReq {
  std::vector<std::string> sources;
  std::string dest;
  CompressOptions options;
  std::optional<std::uint64_t> split_mb;
};

// A record reader gives the value or the reason it was refused.
template <class T>
using ReadResult = Expected<T, std::string>;

ReadResult<ArchiveFormat> read_archive_format(const json& v);
ReadResult<OverwritePolicy> read_overwrite_policy(const json& v);
ReadResult<ExtractOptions> read_extract_options(const json& v);
ReadResult<CompressOptions> read_compress_options(const json& v);
ReadResult<CompressReq> read_compress_req(const json& v);

// Field readers shared with the command arguments.
ReadResult<std::string> read_string(const json& v);
ReadResult<std::vector<std::string>> read_string_list(const json& v);
ReadResult<std::uint64_t> read_u64(const json& v);
ReadResult<bool> read_bool(const json& v);
// How a found value is named in a refusal: `string "x"`, `integer `5``, `map`.
std::string describe_value(const json& v);
std::string invalid_type(const json& found, std::string_view expected);

}  // namespace hz::app
