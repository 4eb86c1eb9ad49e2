/*
 * Checks how bridge answers become HTTP replies. A failure gets a status outside 2xx, taken from
 * ERROR_STATUS by its code or from a default, and keeps its value as the JSON body. A success is
 * 200, with a JSON or raw-bytes content type. Request bodies parse to JSON, and an empty body
 * counts as an empty object.
 */
#include "shell/bridge_http.h"

#include <gtest/gtest.h>

#include "commands/command_error.h"

namespace hz::shell {
namespace {

using app::Answer;
using app::json;

// The page tells failures from answers by the status alone: every failure
// must be outside 2xx, and its body must stay the failure value.
TEST(BridgeHttp, FailuresAreMarkedByStatusAndKeepTheirValue) {
  struct Case {
    json value;
    int status;
  };
  // A bare string or array fails with 400, and an object whose code is missing or unknown fails
  // with 500.
  std::vector<Case> cases = {
      {json("Missing argument path"), 400},
      {json::object({{"code", "other"}}), 500},
      {json::object({{"code", "no-such-code"}, {"message", "x"}}), 500},
      {json::object({{"message", "no code"}}), 500},
      {json::array({1, 2}), 400},
  };
  // expected stays 0 when ERROR_STATUS has no row for a code, which fails the test. So every
  // reported code needs a status.
  for (auto code : app::ERROR_CODES) {
    int expected = 0;
    for (const auto& row : ERROR_STATUS)
      if (row.code == code) expected = row.status;
    ASSERT_NE(expected, 0) << "no status for " << code;
    cases.push_back({app::serialize_command_error({std::string(code), "m"}), expected});
  }
  for (const auto& c : cases) {
    HttpReply r = http_reply(Answer::failure(c.value));
    EXPECT_EQ(r.status, c.status) << c.value.dump();
    EXPECT_TRUE(r.status < 200 || r.status > 299) << c.value.dump();
    EXPECT_EQ(r.content_type, JSON_TYPE);
    EXPECT_EQ(json::parse(r.body), c.value);
  }
}

TEST(BridgeHttp, AnswersAreOk) {
  HttpReply j = http_reply(Answer::ok(R"({"os":"linux"})"));
  EXPECT_EQ(j.status, 200);
  EXPECT_EQ(j.content_type, JSON_TYPE);
  EXPECT_EQ(j.body, R"({"os":"linux"})");
  // The expected body is built with an explicit length of 3, so the leading NUL is counted.
  HttpReply b = http_reply(Answer::raw({0, 0xFF, 'a'}));
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.content_type, BYTES_TYPE);
  EXPECT_EQ(b.body, std::string("\0\xFF"
                                "a",
                                3));
}

TEST(BridgeHttp, Bodies) {
  EXPECT_EQ(*parse_body(""), json::object());
  EXPECT_EQ(*parse_body(" \n"), json::object());
  EXPECT_EQ(*parse_body(R"({"path":"a"})"), json::object({{"path", "a"}}));
  EXPECT_EQ(*parse_body("[1]"), json::array({1}));
  // Trailing text, invalid UTF-8 inside a string and non-JSON words all give the same error text.
  for (const char* bad : {"{", "{\"a\":1}x", "\"\xFF\"", "undefined"}) {
    auto r = parse_body(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "the request body is not JSON");
  }
  HttpReply f = bridge_failure(404, "unknown command: \"x\"");
  EXPECT_EQ(f.status, 404);
  EXPECT_EQ(json::parse(f.body), "unknown command: \"x\"");
}

}  // namespace
}  // namespace hz::shell
