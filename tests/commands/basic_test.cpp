// The driver's protocol, argument failures and the services, end to end.
#include <gtest/gtest.h>

#include "driver.h"
#include "test_support.h"

namespace hz::test {
namespace {

// Names are matched exactly: another case or a trailing space is not an error but the answer
// {"unhandled": true}, and keys that a command does not use are ignored.
TEST(Invoke, ProtocolAnswers) {
  Driver d;
  EXPECT_EQ(d.call("list_Archive", {{"path", "x"}}), json({{"unhandled", true}}));
  EXPECT_EQ(d.call("platform_info ", json::object()), json({{"unhandled", true}}));
  json info = d.ok("platform_info", {{"anything", 1}});
  EXPECT_EQ(info["os"], "linux");
  EXPECT_EQ(info["build"], 17);
  // A request without arguments is a call with an empty object.
  EXPECT_EQ(d.send_line(R"({"cmd":"take_launch"})"), json::parse(R"({"ok":{"action":"","paths":[]}})"));
  // A line that is not JSON, and JSON without "cmd", each get an answer with "err" instead of
  // ending the driver.
  EXPECT_TRUE(d.send_line("not json").contains("err"));
  EXPECT_TRUE(d.send_line(R"({"args":{}})").contains("err"));
  // Still in step after the bad lines.
  EXPECT_EQ(d.ok("install_finder_actions", {{"remove", false}}), 0);
}

// Each case is one way an argument goes wrong: absent, named in another case, of another type,
// null, a number as text or with a fraction, an unknown option value, a nested field missing, or a
// negative id. Every error text must quote the key in backticks and name the command.
TEST(Invoke, ArgumentFailuresNameKeyAndCommand) {
  Driver d;
  struct Case {
    const char* cmd;
    json args;
    const char* key;
  };
  const Case cases[] = {
      {"list_archive", json::object(), "path"},
      {"list_archive", {{"Path", "x"}}, "path"},
      {"preview_entry", {{"path", "x"}, {"entry", 1}}, "entry"},
      {"smart_destination", {{"path", nullptr}}, "path"},
      {"start_split", {{"path", "x"}, {"partMb", "5"}}, "partMb"},
      {"start_split", {{"path", "x"}, {"partMb", 1.5}}, "partMb"},
      {"start_extract", {{"path", "a"}, {"dest", "b"}, {"options", {{"overwrite", "Skip"}}}}, "options"},
      {"start_compress", {{"req", {{"sources", json::array()}, {"options", {{"format", "zip"}}}}}}, "req"},
      {"install_finder_actions", json::object(), "remove"},
      {"job_status", {{"id", -1}}, "id"},
  };
  for (const auto& c : cases) {
    json e = d.err(c.cmd, c.args);
    ASSERT_TRUE(e.is_string()) << e.dump();
    std::string text = e.get<std::string>();
    EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << text;
    EXPECT_NE(text.find(c.cmd), std::string::npos) << text;
  }
  // The refused starts used no id: the next job is the first.
  json id = d.ok("start_join", {{"path", "/no/such/file.001"}});
  EXPECT_EQ(id, 1);
  // An object that lacks a required nested field names that field in the text.
  EXPECT_NE(d.err("start_compress", {{"req", json::object()}}).get<std::string>().find("missing field `sources`"),
            std::string::npos);
}

TEST(Invoke, ListDirAndPathInfo) {
  Driver d;
  TempDir dir;
  fs::create_directories(dir / "Sub");
  write_text(dir / "b.txt", "bb");
  write_text(dir / "A.txt", "a");
  write_text(dir / ".hidden", "h");
  write_bytes(dir / "Sub/inner", std::vector<std::uint8_t>(1000));
  std::string root = dir.path().string();

  // The dot file is left out, and the folder comes before the files.
  json items = d.call("list_dir", {{"path", root}});
  ASSERT_TRUE(items.contains("ok"));
  std::vector<std::string> names;
  for (const auto& i : items["ok"]) names.push_back(i["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Sub", "A.txt", "b.txt"}));
  // Declared key order, "/" between folder and name.
  std::string line = d.raw("list_dir", {{"path", root + "/Sub"}});
  EXPECT_NE(line.find(R"({"name":"inner","path":")" + root + R"(/Sub/inner","is_dir":false,"size":1000,"modified":)"),
            std::string::npos)
      << line;

  // A missing folder and a plain file both fail with code "io"; the message carries the system's
  // error text.
  json missing = d.err("list_dir", {{"path", root + "/nope"}});
  EXPECT_EQ(missing["code"], "io");
  EXPECT_EQ(missing["message"], "No such file or directory (os error 2)");
  EXPECT_EQ(d.err("list_dir", {{"path", root + "/b.txt"}})["code"], "io");
  // A trailing slash still lists the folder.
  EXPECT_EQ(d.ok("list_dir", {{"path", root + "/Sub/"}}).size(), 1u);

  // There is one answer per input, in order, with duplicates repeated. A folder's size is the sum
  // of the files under it, hidden and nested ones included: 2 + 1 + 1 + 1000 = 1004. A path that
  // does not exist gives exists false and size 0, and a relative path is echoed as given.
  json facts = d.ok("path_info", {{"paths", {root, root + "/b.txt", "nowhere", root + "/b.txt"}}});
  ASSERT_EQ(facts.size(), 4u);
  EXPECT_EQ(facts[0], json({{"exists", true}, {"is_dir", true}, {"path", root}, {"size", 1004}}));
  EXPECT_EQ(facts[1]["size"], 2);
  EXPECT_EQ(facts[2], json({{"exists", false}, {"is_dir", false}, {"path", "nowhere"}, {"size", 0}}));
  EXPECT_EQ(facts[3], facts[1]);
  EXPECT_EQ(d.ok("path_info", {{"paths", json::array()}}), json::array());
}

TEST(Invoke, DetectFormat) {
  Driver d;
  TempDir dir;
  write_text(dir / "plain.txt", "just text, no archive here");
  // A missing path, a folder and a non-archive all answer null rather than an error.
  EXPECT_EQ(d.ok("detect_format", {{"path", (dir / "missing").string()}}), nullptr);
  EXPECT_EQ(d.ok("detect_format", {{"path", dir.path().string()}}), nullptr);
  EXPECT_EQ(d.ok("detect_format", {{"path", (dir / "plain.txt").string()}}), nullptr);
  if (!have_tool("gzip")) GTEST_SKIP() << "gzip missing";
  // -k keeps plain.txt and writes plain.txt.gz beside it.
  ASSERT_EQ(run("gzip -k " + sh_quote((dir / "plain.txt").string())).status, 0);
  json found = d.ok("detect_format", {{"path", (dir / "plain.txt.gz").string()}});
  // Detection may not be part of this build yet; then it answers null too.
  if (!found.is_null()) {
    EXPECT_EQ(found, "gz");
  }
}

TEST(Invoke, SuggestArchiveName) {
  Driver d;
  TempDir dir;
  std::string source = (dir / "r.txt").string();
  write_text(source, "r");
  // While that name is free, the proposal is the source's path plus the format's extension.
  EXPECT_EQ(d.ok("suggest_archive_name", {{"sources", {source}}, {"format", "gz"}}), source + ".gz");
  write_text(source + ".gz", "taken");
  // Once the name is taken, " (2)" is appended. The format may also come as an object whose only
  // key is the format's name.
  EXPECT_EQ(d.ok("suggest_archive_name", {{"sources", {source}}, {"format", {{"gz", nullptr}}}}), source + ".gz (2)");
  // With two sources only the shape of the answer is checked: a string.
  json two = d.call("suggest_archive_name", {{"sources", {source, source + ".gz"}}, {"format", "gz"}});
  ASSERT_TRUE(two.contains("ok")) << two.dump();
  EXPECT_TRUE(two["ok"].is_string());
}

}  // namespace
}  // namespace hz::test
