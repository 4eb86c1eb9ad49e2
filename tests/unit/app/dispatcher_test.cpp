/*
 * Drives invoke_handler through a small harness on a fresh state. It checks that names match
 * exactly, that bad arguments come back as plain-text failures naming the key and the command, and
 * what the launch, small and job commands answer.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

namespace hz::app {
namespace {

// Each test gets its own job table and launch state; the context refers to both and leaves its
// last two parts empty.
struct Harness {
  Jobs jobs;
  LaunchState launch;
  CommandContext context{jobs, launch, {}, {}};

  // The answers one call gave, and whether it was handled.
  std::pair<bool, std::vector<Answer>> call(const std::string& name, std::variant<json, RawBody> args) {
    // The answers are copied out right after invoke_handler returns, so only answers given during
    // the call itself are seen.
    auto answers = std::make_shared<std::vector<Answer>>();
    CommandCall c{name, std::move(args), [answers](Answer a) { answers->push_back(std::move(a)); }};
    bool handled = invoke_handler(std::move(c), context);
    return {handled, *answers};
  }
};

TEST(Dispatcher, NamesMatchExactly) {
  Harness h;
  // Wrong case, a trailing space, a prefix and an empty name are all unknown: not handled, and
  // never answered.
  for (const char* name : {"list_Archive", "platform_info ", "platform", "", "PLATFORM_INFO"}) {
    auto [handled, answers] = h.call(name, json::object());
    EXPECT_FALSE(handled) << name;
    EXPECT_TRUE(answers.empty());
  }
  // platform_info still gives one JSON answer when handed an array.
  auto [handled, answers] = h.call("platform_info", json::array({1, 2}));
  EXPECT_TRUE(handled);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].kind, Answer::Kind::Json);
}

TEST(Dispatcher, ArgumentFailuresArePlainTexts) {
  Harness h;
  struct Case {
    const char* command;
    std::variant<json, RawBody> args;
    const char* key;
  };
  // Each case breaks one key: missing, of the wrong type, negative, fractional or a string where a
  // whole number is wanted, or spelled in other case (PartMb). An array or a raw body given to
  // list_archive is refused at path.
  const Case cases[] = {
      {"list_archive", json::object(), "path"},
      {"list_archive", json{{"path", 5}}, "path"},
      {"list_archive", json{{"path", "a"}, {"password", 5}}, "password"},
      {"list_archive", json::array({"a"}), "path"},
      {"list_archive", RawBody{1, 2}, "path"},
      {"preview_entry", json{{"path", "a"}}, "entry"},
      {"start_split", json{{"path", "a"}, {"partMb", "5"}}, "partMb"},
      {"start_split", json{{"path", "a"}, {"partMb", 1.5}}, "partMb"},
      {"start_split", json{{"path", "a"}, {"partMb", -1}}, "partMb"},
      {"start_split", json{{"path", "a"}, {"PartMb", 1}}, "partMb"},
      {"start_extract", json{{"path", "a"}, {"dest", "b"}, {"options", nullptr}}, "options"},
      {"start_compress", json{{"req", json::array()}}, "req"},
      {"install_finder_actions", json::object(), "remove"},
      {"install_finder_actions", json{{"remove", 1}}, "remove"},
      {"suggest_archive_name", json{{"sources", json::array({"a"})}, {"format", "tar.gz"}}, "format"},
      {"suggest_archive_name", json{{"sources", json::array()}, {"format", "zip"}}, "sources"},
      {"job_status", json{{"id", "1"}}, "id"},
      {"detect_format", json::object(), "path"},
      {"path_info", json{{"paths", "a"}}, "paths"},
  };
  // After all these refusals next_id still reads 0, so a refused start takes no job id.
  for (const auto& c : cases) {
    auto [handled, answers] = h.call(c.command, c.args);
    EXPECT_TRUE(handled);
    ASSERT_EQ(answers.size(), 1u) << c.command;
    EXPECT_EQ(answers[0].kind, Answer::Kind::Failure);
    json value = json::parse(answers[0].text);
    ASSERT_TRUE(value.is_string()) << answers[0].text;
    std::string text = value.get<std::string>();
    // The key must appear between backticks, as in `path`, with the command's name somewhere in
    // the same text.
    EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << text;
    EXPECT_NE(text.find(c.command), std::string::npos) << text;
  }
  // None of the refused starts used an id.
  EXPECT_EQ(h.jobs.next_id.load(), 0u);
}

TEST(Dispatcher, SmallCommandsAndLaunch) {
  Harness h;
  h.launch.request = {"test", {"/a.zip", "b c.7z"}};
  // take_launch hands the request over once; the second call finds it emptied.
  auto [_, first] = h.call("take_launch", json::object());
  EXPECT_EQ(first.at(0).text, R"({"action":"test","paths":["/a.zip","b c.7z"]})");
  auto [__, second] = h.call("take_launch", json::object());
  EXPECT_EQ(second.at(0).text, R"({"action":"","paths":[]})");
  for (bool remove : {true, false})
    EXPECT_EQ(h.call("install_finder_actions", json{{"remove", remove}}).second.at(0).text, "0");
  // A path that does not exist answers null, not a failure.
  EXPECT_EQ(h.call("detect_format", json{{"path", "/no/such/file"}}).second.at(0).text, "null");
  EXPECT_EQ(h.call("update_progress", json::object()).second.at(0).text, R"({"done":0,"total":0})");
}

TEST(Dispatcher, JobCommandsAnswerNullAndMissing) {
  Harness h;
  // Unknown ids are not failures: the status is missing and a cancel answers null.
  EXPECT_EQ(h.call("job_status", json{{"id", 42}}).second.at(0).text, R"({"state":"missing"})");
  EXPECT_EQ(h.call("cancel_job", json{{"id", 42}}).second.at(0).text, "null");
  EXPECT_EQ(h.call("forget_job", json{{"id", 18446744073709551615ull}}).second.at(0).text, "null");
  // The answer is the new job's id: 1, the first id of this fresh table, even though the path does
  // not exist.
  EXPECT_EQ(h.call("start_join", json{{"path", "/no/such.001"}}).second.at(0).text, "1");
}

}  // namespace
}  // namespace hz::app
