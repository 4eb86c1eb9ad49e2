/*
 * Tests how launch arguments become a LaunchRequest. parse_launch picks an action from the flags
 * it recognises and keeps the other arguments as paths. When exactly one path comes with an action
 * other than open, it asks a powershell.exe found on PATH for a wider selection. PathGuard points
 * PATH at a private temp folder, so each test controls whether that program exists and what it
 * prints. The script written by stand_in records its arguments, HZ_CLICKED and its stdin to files
 * that recorded() reads back. The last test checks the JSON payload that emit_launch passes to its
 * send callback.
 */
#include "launch/launch_args.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "launch/second_start.h"
#include "launch/selection.h"
#include "test_support.h"

namespace hz::app {
namespace {

using hz::test::TempDir;
using hz::test::write_text;
using Strings = std::vector<std::string>;

// PATH holds only a folder of ours for the life of the guard: with no
// "powershell.exe" in it unless the test writes one.
class PathGuard {
 public:
  // An unset PATH is saved as the empty string before setenv replaces it.
  PathGuard() : old_(getenv("PATH") ? getenv("PATH") : "") { setenv("PATH", dir_.path().c_str(), 1); }
  ~PathGuard() { setenv("PATH", old_.c_str(), 1); }
  // A stand-in that prints `output` (raw bytes) and records how it was run.
  void stand_in(const std::string& output) {
    // The output bytes go into a separate file that the script cats, so any bytes reach stdout
    // without passing through shell quoting.
    write_text(dir_ / "out", output);
    // The script writes each argument on its own line to args, HZ_CLICKED to clicked and stdin to
    // stdin. It then prints noise on stderr, prints out and exits with 3, so the callers must use
    // stdout despite the error status and the stderr text. Absolute /bin paths are needed because
    // PATH holds only the temp folder.
    write_text(dir_ / "powershell.exe",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$@\" > '" +
                   (dir_ / "args").string() +
                   "'\n"
                   "printf '%s' \"$HZ_CLICKED\" > '" +
                   (dir_ / "clicked").string() +
                   "'\n"
                   "/bin/cat > '" +
                   (dir_ / "stdin").string() +
                   "'\n"
                   "echo noise >&2\n"
                   "/bin/cat '" +
                   (dir_ / "out").string() +
                   "'\n"
                   "exit 3\n");
    // Mode 0755 makes the script executable, so a PATH lookup can run it.
    chmod((dir_ / "powershell.exe").c_str(), 0755);
  }
  void append_to_stand_in(const std::string& line) {
    std::string script = hz::test::read_text(dir_ / "powershell.exe");
    // The new line goes just before the last exit line, so the recording and printing steps still
    // run first.
    script.insert(script.rfind("exit 3"), line);
    write_text(dir_ / "powershell.exe", script);
  }
  std::string recorded(const char* name) const {
    // A file the script never wrote reads as "<not run>", which the tests compare against to show
    // that the program was not started.
    return std::filesystem::exists(dir_ / name) ? hz::test::read_text(dir_ / name) : "<not run>";
  }

 private:
  TempDir dir_;
  std::string old_;
};

TEST(ParseLaunch, Arguments) {
  PathGuard path;  // no selection program: one path stays one path
  struct Case {
    Strings args;
    std::string action;
    Strings paths;
  };
  // The first argument is skipped as the program name. Action flags match without regard to case,
  // and the last one wins. Flags with "=" or a trailing space, unknown flags, arguments starting
  // with "-psn_" and a lone "--" are dropped. Meanwhile "-", "" and "-x" stay as paths. Paths keep
  // their order and duplicates and are not normalised.
  const Case cases[] = {
      {{"hz"}, "open", {}},
      {{}, "open", {}},
      {{"hz", "--test", "a.zip", "--extract-here"}, "extract-here", {"a.zip"}},
      {{"hz", "a", "b", "--compress"}, "compress", {"a", "b"}},
      {{"hz", "--open", "a.zip"}, "open", {"a.zip"}},
      {{"hz", "--OPEN", "a.zip"}, "open", {"a.zip"}},
      {{"hz", "--extract-to=folder", "a.zip"}, "open", {"a.zip"}},
      {{"hz", "-psn_0_123", "a.zip"}, "open", {"a.zip"}},
      {{"hz", "-psn_", "-psn"}, "open", {"-psn"}},
      {{"hz", "-", "", "-x", "--"}, "open", {"-", "", "-x"}},
      {{"hz", "a", "a", "./b/../a"}, "open", {"a", "a", "./b/../a"}},
      {{"hz", "--compress-7z", "x"}, "compress-7z", {"x"}},
      {{"hz", "--compress-zip", "--extract-smart", "x"}, "extract-smart", {"x"}},
      {{"hz", "--extract-folder", "x", "--extract-to"}, "extract-to", {"x"}},
      {{"hz", "--extract-here "}, "open", {}},
  };
  for (const auto& c : cases) {
    LaunchRequest r = parse_launch(c.args);
    EXPECT_EQ(r.action, c.action) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.paths, c.paths) << ::testing::PrintToString(c.args);
  }
}

TEST(ParseLaunch, SelectionStepRunsOnlyForOnePathAndAnAction) {
  PathGuard path;
  // The script prints two paths, so any run of it would widen the result.
  path.stand_in("/d/a.zip\n/d/b.zip\n");
  EXPECT_EQ(parse_launch({"hz", "--open", "/d/a.zip"}).paths, Strings{"/d/a.zip"});
  EXPECT_EQ(path.recorded("clicked"), "<not run>");
  EXPECT_EQ(parse_launch({"hz", "--test", "/d/a.zip", "/d/c.zip"}).paths, (Strings{"/d/a.zip", "/d/c.zip"}));
  EXPECT_EQ(path.recorded("clicked"), "<not run>");

  // Only this call has one path plus an action, so the script runs with the clicked path in
  // HZ_CLICKED and an empty stdin. Its two printed lines then replace the single path.
  LaunchRequest r = parse_launch({"hz", "--extract-here", "/d/a.zip"});
  EXPECT_EQ(r.action, "extract-here");
  EXPECT_EQ(r.paths, (Strings{"/d/a.zip", "/d/b.zip"}));
  EXPECT_EQ(path.recorded("clicked"), "/d/a.zip");
  EXPECT_EQ(path.recorded("stdin"), "");
  // The script body is passed whole as the argument after -Command, with profile loading and
  // prompts switched off.
  EXPECT_EQ(path.recorded("args"),
            "-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-Command\n" + std::string(SELECTION_SCRIPT) + "\n");
}

TEST(Selection, OutputRules) {
  PathGuard path;
  struct Case {
    const char* what;
    std::string output;
    Strings paths;
  };
  const std::string clicked = "/Home/a.zip";
  // Each row is checked twice: by parsing the text directly and by running a script that prints
  // it. The output is used only when it has at least two non-blank lines and one of them matches
  // the clicked path under ASCII case folding. Lines are trimmed, and a CRLF ending is accepted.
  // Lines are kept in printed order and spelling. Otherwise the result is the clicked path alone.
  const Case cases[] = {
      {"two lines with the clicked path", "/Home/a.zip\n/Home/b.zip\n", {"/Home/a.zip", "/Home/b.zip"}},
      {"other letter case, spelled as printed", "/HOME/A.ZIP\r\n/home/b.zip", {"/HOME/A.ZIP", "/home/b.zip"}},
      {"one line only", "/Home/a.zip\n", {clicked}},
      {"no line matches", "/Home/x.zip\n/Home/y.zip\n", {clicked}},
      {"nothing printed", "", {clicked}},
      {"blank and padded lines",
       "\n  /Home/a.zip \t\n\n\xC2\xA0/Home/c.zip\xE3\x80\x80\n \r\n",
       {"/Home/a.zip", "/Home/c.zip"}},
      {"blank lines do not count", "/Home/a.zip\n\n   \n", {clicked}},
      {"case folding is ASCII only", "/Home/\xC3\x84.zip\n/Home/b.zip\n", {clicked}},
      {"invalid UTF-8 becomes U+FFFD", "/Home/a.zip\n/Home/\xFF.zip\n", {"/Home/a.zip", "/Home/\xEF\xBF\xBD.zip"}},
      {"the last line needs no line feed", "/Home/b.zip\n/Home/a.zip", {"/Home/b.zip", "/Home/a.zip"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selection_from_output(clicked, c.output), c.paths) << c.what;
    path.stand_in(c.output);
    EXPECT_EQ(explorer_selection(clicked), c.paths) << c.what << " (through the stand-in)";
  }
  // Non-ASCII clicked path: its other bytes must match exactly.
  EXPECT_EQ(selection_from_output("/\xC3\xA4", "/\xC3\x84\n/b\n"), Strings{"/\xC3\xA4"});
}

TEST(Selection, MissingOrFailingProgramKeepsTheOnePath) {
  PathGuard path;
  // The PATH folder is empty, so the program cannot be found: run_selection_script gives no value
  // and explorer_selection falls back to the clicked path.
  EXPECT_FALSE(run_selection_script("/a").has_value());
  EXPECT_EQ(explorer_selection("/a"), Strings{"/a"});
}

TEST(Selection, ScriptThatDoesNotEndIsStoppedAtTheLimit) {
  PathGuard path;
  path.stand_in("/d/a.zip\n/d/b.zip\n");
  // exec replaces the shell with a long sleep, so the process never exits even though it has
  // already written its output.
  path.append_to_stand_in("exec /bin/sleep 600\n");
  // Its output came in time, but it never ended: nothing is used.
  EXPECT_FALSE(run_selection_script("/d/a.zip").has_value());
}

TEST(SecondStart, EmitLaunchSendsTheParsedRequest) {
  PathGuard path;
  std::vector<std::pair<std::string, std::string>> sent;
  // The relative path with quotes is sent as given; its quotes are escaped only by the JSON
  // encoding.
  emit_launch({"/usr/bin/hz", "--extract-here", "rel/a \"b\".zip"},
              [&](std::string_view name, std::string payload) { sent.emplace_back(name, payload); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "launch");
  EXPECT_EQ(sent[0].second, R"({"action":"extract-here","paths":["rel/a \"b\".zip"]})");
}

}  // namespace
}  // namespace hz::app
