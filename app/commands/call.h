// One command call as the shell hands it over: its name, its arguments and
// the channel through which exactly one answer goes back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/json_forms.h"

namespace hz::app {

struct Answer {
  enum class Kind { Json, Bytes, Failure };
  Kind kind = Kind::Json;
  std::string text;                 // Json: the answer; Failure: the failure value, as JSON text
  std::vector<std::uint8_t> bytes;  // Bytes only

  static Answer ok(std::string json_text) { return {Kind::Json, std::move(json_text), {}}; }
  static Answer raw(std::vector<std::uint8_t> b) { return {Kind::Bytes, {}, std::move(b)}; }
  static Answer failure(const json& value) { return {Kind::Failure, to_text(value), {}}; }
};

// Called once per handled call, possibly from another thread.
using AnswerChannel = std::function<void(Answer)>;

using RawBody = std::vector<std::uint8_t>;

struct CommandCall {
  std::string name;
  std::variant<json, RawBody> args = json::object();
  AnswerChannel answer;

  void reply(Answer a) {
    if (answer) answer(std::move(a));
  }
};

// Argument readers: the value under `key`, or the plain text that refuses
// the call and names the key, the command and the reason.
template <class T>
using Arg = Expected<T, std::string>;

Arg<std::string> arg_text(const CommandCall& call, std::string_view key);
// Absent, null and arguments that are not an object all give no value; a
// value of another type is refused.
Arg<std::optional<std::string>> arg_optional_text(const CommandCall& call, std::string_view key);
Arg<std::vector<std::string>> arg_text_list(const CommandCall& call, std::string_view key);
Arg<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key);
Arg<bool> arg_flag(const CommandCall& call, std::string_view key);
Arg<ArchiveFormat> arg_format(const CommandCall& call, std::string_view key);
Arg<ExtractOptions> arg_extract_options(const CommandCall& call, std::string_view key);
Arg<CompressReq> arg_compress_req(const CommandCall& call, std::string_view key);

// Answers a plain-text failure.
inline void reply_refusal(CommandCall& call, const std::string& text) { call.reply(Answer::failure(json(text))); }

// The refusal text of an argument.
std::string argument_failure(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace hz::app
