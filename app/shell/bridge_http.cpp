/*
 * Turns command answers into HTTP replies and request bodies into arguments. A failure's status
 * comes from its JSON value: a plain text gives 400, and a command error object is looked up by
 * its "code" in ERROR_STATUS.
 */
#include "shell/bridge_http.h"

#include "shell/names.h"

namespace hz::shell {

int failure_status(const app::json& value) {
  if (!value.is_object()) return STATUS_PLAIN_FAILURE;
  // An object without a string "code" gets 500, and so does an unlisted code. For example,
  // {"code":"cancelled"} gives 409.
  auto code = value.find("code");
  if (code == value.end() || !code->is_string()) return STATUS_OTHER_ERROR;
  for (const auto& row : ERROR_STATUS)
    if (row.code == code->get_ref<const std::string&>()) return row.status;
  return STATUS_OTHER_ERROR;
}

HttpReply http_reply(const app::Answer& answer) {
  using Kind = app::Answer::Kind;
  switch (answer.kind) {
    case Kind::Json:
      return {STATUS_OK, std::string(JSON_TYPE), answer.text};
    case Kind::Bytes:
      return {STATUS_OK, std::string(BYTES_TYPE), std::string(answer.bytes.begin(), answer.bytes.end())};
    case Kind::Failure: {
      // Parsing does not throw. Text that is not JSON comes back discarded, is not an object, and
      // so gets 400.
      app::json value = app::json::parse(answer.text, nullptr, false);
      return {failure_status(value), std::string(JSON_TYPE), answer.text};
    }
  }
  return bridge_failure(STATUS_OTHER_ERROR, "unknown answer");
}

HttpReply bridge_failure(int status, std::string text) {
  // The text is serialized as a JSON string, so its quotes are escaped and the body is always
  // valid JSON.
  return {status, std::string(JSON_TYPE), app::to_text(app::json(std::move(text)))};
}

Expected<app::json, std::string> parse_body(std::string_view body) {
  // An empty or whitespace-only body stands for no arguments.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return app::json::object();
  app::json value = app::json::parse(body, nullptr, false);
  if (value.is_discarded()) return unexpected(std::string(FAIL_BODY_NOT_JSON));
  return value;
}

}  // namespace hz::shell
