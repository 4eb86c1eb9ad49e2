// Encrypted RAR archives (RAR 4 and RAR 5, data and headers) through the
// commands: list, preview, test and extract with no password, a wrong one
// and the right one.
#include <gtest/gtest.h>

#include "driver.h"
#include "test_support.h"

namespace hz::test {
namespace {

// Joins the name onto the rar folder under fixtures_dir(), so every fixture is looked up in one
// place.
std::string rar_fixture(const std::string& name) { return (fixtures_dir() / "rar" / name).string(); }

// One encrypted fixture. names lists the entries in the order list_archive returns them,
// text_of_first is the expected content of names.front(), and hidden_names is true when the
// archive cannot even be listed without the password.
struct Locked {
  std::string file, password;
  std::vector<std::string> names;
  std::string text_of_first;
  bool hidden_names;
};

// The first two fixtures hide their entry names and the third encrypts only the data, so only the
// first two take the listing error checks.
const Locked kLocked[] = {
    {"test_read_format_rar_encryption_header.rar", "12345678", {"foo.txt", "bar.txt"}, "data of foo.txt\n", true},
    {"test_read_format_rar5_encrypted_filenames.rar",
     "password",
     {"a.txt", "b.txt", "c.txt", "d.txt"},
     "This is from a.txt",
     true},
    {"test_read_format_rar_encryption_data.rar", "12345678", {"foo.txt", "bar.txt"}, "data of foo.txt\n", false},
};

TEST(InvokeRarEncrypted, ListAndPreview) {
  Driver d;
  for (const auto& l : kLocked) {
    SCOPED_TRACE(l.file);
    const std::string path = rar_fixture(l.file);
    // Listing without the password or with a wrong one is checked only where names are hidden; the
    // third fixture's listing is never tried without a password.
    if (l.hidden_names) {
      EXPECT_EQ(d.err("list_archive", {{"path", path}, {"password", nullptr}})["code"], "need-password");
      EXPECT_EQ(d.err("list_archive", {{"path", path}, {"password", "wrong"}})["code"], "wrong-password");
    }
    // Even the fixture whose names are readable reports encrypted as true once listed.
    json listed = d.ok("list_archive", {{"path", path}, {"password", l.password}});
    EXPECT_EQ(listed["format"], "rar");
    EXPECT_EQ(listed["encrypted"], true);
    std::vector<std::string> names;
    for (const auto& e : listed["entries"]) names.push_back(e["path"]);
    EXPECT_EQ(names, l.names);

    // Previewing the first entry needs the password for all three fixtures, the data-only one
    // included.
    const json entry = {{"path", path}, {"entry", l.names.front()}};
    json no_pw = entry, wrong = entry, right = entry;
    no_pw["password"] = nullptr;
    wrong["password"] = "wrong";
    right["password"] = l.password;
    EXPECT_EQ(d.err("preview_entry", no_pw)["code"], "need-password");
    EXPECT_EQ(d.err("preview_entry", wrong)["code"], "wrong-password");
    // call keeps an error answer instead of failing on it, so the assertion can print what came
    // back; the bytes arrive base64-encoded.
    json shown = d.call("preview_entry", right);
    ASSERT_TRUE(shown.contains("bytes")) << shown;
    auto bytes = base64_decode(shown["bytes"]);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), l.text_of_first);
  }
}

TEST(InvokeRarEncrypted, TestAndExtractJobs) {
  Driver d;
  TempDir dir;
  // n gives each fixture its own numbered extraction folder under dir.
  int n = 0;
  for (const auto& l : kLocked) {
    SCOPED_TRACE(l.file);
    const std::string path = rar_fixture(l.file);
    // The start itself succeeds and returns a job id; wait returns the finished status, whose
    // result counts every entry as ok and none as bad.
    json tested = d.wait(d.ok("start_test", {{"path", path}, {"password", l.password}}));
    ASSERT_EQ(tested["state"], "done") << tested;
    EXPECT_EQ(tested["result"], json({{"bad", json::array()}, {"ok", l.names.size()}}));
    // A wrong or missing password does not refuse the start; it shows as a failed job carrying the
    // code.
    json refused = d.wait(d.ok("start_test", {{"path", path}, {"password", "wrong"}}));
    EXPECT_EQ(refused["state"], "failed");
    EXPECT_EQ(refused["code"], "wrong-password");
    json bare = d.wait(d.ok("start_test", {{"path", path}, {"password", nullptr}}));
    EXPECT_EQ(bare["state"], "failed");
    EXPECT_EQ(bare["code"], "need-password");

    const std::string dest = (dir / std::to_string(n++)).string();
    json options = {{"password", l.password}};
    json done = d.wait(d.ok("start_extract", {{"path", path}, {"dest", dest}, {"options", options}}));
    ASSERT_EQ(done["state"], "done") << done;
    EXPECT_EQ(done["result"]["failed"], json::array());
    EXPECT_EQ(read_text(fs::path(dest) / l.names.front()), l.text_of_first);
    options["password"] = "wrong";
    // The wrong-password extraction goes to its own folder so it cannot touch the good extraction
    // checked above.
    json wrong = d.wait(d.ok("start_extract", {{"path", path}, {"dest", dest + "-wrong"}, {"options", options}}));
    EXPECT_EQ(wrong["state"], "failed");
    EXPECT_EQ(wrong["code"], "wrong-password");
  }
}

}  // namespace
}  // namespace hz::test
