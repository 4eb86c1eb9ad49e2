// How a command's answer crosses the bridge as an HTTP reply: JSON answers
// and raw bytes with status 200, failures with a status that marks them and
// the failure value as a JSON body.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "commands/call.h"

namespace hz::shell {

inline constexpr std::string_view JSON_TYPE = "application/json";
inline constexpr std::string_view BYTES_TYPE = "application/octet-stream";

inline constexpr int STATUS_OK = 200;
inline constexpr int STATUS_PLAIN_FAILURE = 400;  // a failure given as text
inline constexpr int STATUS_NOT_ALLOWED = 403;
inline constexpr int STATUS_NOT_FOUND = 404;
inline constexpr int STATUS_METHOD = 405;
inline constexpr int STATUS_OTHER_ERROR = 500;

struct StatusRow {
  std::string_view code;
  int status;
};

// The status of a failure that is a command error, by its code; codes not
// listed get STATUS_OTHER_ERROR.
inline constexpr std::array<StatusRow, 7> ERROR_STATUS = {{
    {"need-password", 401},
    {"wrong-password", 403},
    {"unsupported", 415},
    {"cancelled", 409},
    {"corrupt", 422},
    {"io", 500},
    {"other", 500},
}};

struct HttpReply {
  int status = STATUS_OK;
  std::string content_type;
  std::string body;
};

// The status of a failure value: its code's row for a command error,
// STATUS_PLAIN_FAILURE for a text.
int failure_status(const app::json& value);
HttpReply http_reply(const app::Answer& answer);
// A failure of the bridge itself, with the text as a JSON string.
HttpReply bridge_failure(int status, std::string text);

// The arguments of a call from its body: JSON, or an object when empty.
Expected<app::json, std::string> parse_body(std::string_view body);

}  // namespace hz::shell
