/*
 * Tests the file services behind directory listing, path facts and platform info. read_dir_items
 * lists one folder into DirItem records, and lower_name gives the sort key. path_facts sums sizes
 * through a tree, and the *_json helpers give the JSON sent out. Each test builds its own tree in
 * a TempDir. The platform test edits HOME and USERPROFILE and puts HOME back at the end.
 */
#include "commands/services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>

#include "test_support.h"

namespace hz::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> names(const std::vector<DirItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

TEST(Services, ListDirOrderAndHiddenNames) {
  TempDir dir;
  // The expected order leaves out dot-names and puts folders before files. Each group is sorted by
  // lowered name compared as text, so file10 comes before file9.
  for (const char* f : {"b", "A", ".hidden", "file10", "file9", "Zeta"}) test::write_text(dir / f, "x");
  for (const char* d : {"zdir", "Adir"}) fs::create_directory(dir / d);
  auto items = read_dir_items(dir.path().string());
  ASSERT_TRUE(items);
  EXPECT_EQ(names(*items), (std::vector<std::string>{"Adir", "zdir", "A", "b", "file10", "file9", "Zeta"}));
  EXPECT_EQ((*items)[2].path, dir.path().string() + "/A");
  EXPECT_EQ((*items)[2].size, 1u);
  // A trailing slash on the folder does not double the slash in item paths.
  auto with_slash = read_dir_items(dir.path().string() + "/");
  ASSERT_TRUE(with_slash);
  EXPECT_EQ((*with_slash)[0].path, dir.path().string() + "/Adir");
}

TEST(Services, ListDirLinksAndTimes) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  test::write_text(dir / "old", "x");
  struct utimbuf times {
    - 100, -100
  };
  // utime with -100 puts the time before the epoch; modified reports 0 for it.
  ASSERT_EQ(::utime((dir / "old").c_str(), &times), 0);
  auto items = read_dir_items(dir.path().string());
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  // The link is not a folder here, so it sorts among the files, after the folder real.
  EXPECT_EQ((*items)[0].name, "real");
  EXPECT_EQ((*items)[1].name, "link");
  EXPECT_FALSE((*items)[1].is_dir);  // a link to a folder is no folder here
  EXPECT_EQ((*items)[2].modified, 0u);
  EXPECT_EQ(to_text(dir_item_json({"n", "/p/n", true, 0, 5})),
            R"({"name":"n","path":"/p/n","is_dir":true,"size":0,"modified":5})");
}

TEST(Services, ListDirFailuresAreIoErrors) {
  TempDir dir;
  test::write_text(dir / "f", "x");
  // A missing path and a regular file both fail with kind Io and an os error code in the detail.
  for (auto p : {dir / "missing", dir / "f"}) {
    auto items = read_dir_items(p.string());
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().kind, ArchiveErrorKind::Io);
    EXPECT_NE(items.error().detail.find(" (os error "), std::string::npos);
  }
  // A path ending in ".." still names a folder and lists without error.
  auto empty = read_dir_items(dir.path().string() + "/..");
  ASSERT_TRUE(empty);
}

TEST(Services, SortLowerCasesFinalSigma) {
  // ASCII letters lower as usual; the Greek rows pin the exact bytes lower_name must give for a
  // sigma at the end, at the start and before a dot.
  EXPECT_EQ(lower_name("ΟΔΟΣ"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  EXPECT_EQ(lower_name("ΣΑ"), "\xCF\x83\xCE\xB1");
  EXPECT_EQ(lower_name("ΑΣ.txt"), "\xCE\xB1\xCF\x82.txt");
  EXPECT_EQ(lower_name("ABC"), "abc");
}

TEST(Services, PathFactsWalkTrees) {
  TempDir dir;
  fs::create_directories(dir / "tree/sub");
  // Hidden files count toward sizes even though listings skip them, so .b's 20 bytes are part of
  // the 120.
  test::write_bytes(dir / "tree/a", std::vector<std::uint8_t>(100));
  test::write_bytes(dir / "tree/sub/.b", std::vector<std::uint8_t>(20));
  fs::create_directory(dir / "big");
  test::write_bytes(dir / "big/c", std::vector<std::uint8_t>(5000));
  fs::create_directory_symlink(dir / "big", dir / "tree/to-big");
  fs::create_directory_symlink(dir / "big", dir / "via-link");

  PathFacts tree = path_facts((dir / "tree").string());
  EXPECT_TRUE(tree.exists);
  EXPECT_TRUE(tree.is_dir);
  // The link inside counts as itself (its target text), not as its target.
  EXPECT_EQ(tree.size, 120 + (dir / "big").string().size());

  // A link given as the path itself is followed: via-link reports is_dir and big's 5000 bytes.
  PathFacts via = path_facts((dir / "via-link").string());
  EXPECT_TRUE(via.is_dir);
  EXPECT_EQ(via.size, 5000u);

  PathFacts missing = path_facts("relative/missing");
  // A missing path gives exists false, size 0 and the path echoed as given.
  EXPECT_EQ(to_text(path_facts_json(missing)), R"({"exists":false,"is_dir":false,"path":"relative/missing","size":0})");
  PathFacts file = path_facts((dir / "tree/a").string());
  EXPECT_FALSE(file.is_dir);
  EXPECT_EQ(file.size, 100u);
}

TEST(Services, PlatformInfoHome) {
  // HOME is used whenever it is set, even when empty; USERPROFILE is used only while HOME is
  // unset, and with neither set home is empty.
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", "/profile", 1);
  EXPECT_EQ(platform_info_json()["home"], "/profile");
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(platform_info_json()["home"], "");
  ::setenv("HOME", "", 1);
  ::setenv("USERPROFILE", "/profile", 1);
  EXPECT_EQ(platform_info_json()["home"], "");  // set but empty still counts
  ::unsetenv("USERPROFILE");
  ::setenv("HOME", saved_home.c_str(), 1);
  json info = platform_info_json();
  EXPECT_EQ(info["os"], "linux");
  EXPECT_EQ(info["build"], 17);
  EXPECT_EQ(info["version"], "0.1.0");
  EXPECT_GE(info["threads"].get<unsigned>(), 1u);
  // The text starts with "build", showing that keys are written in sorted order.
  EXPECT_EQ(to_text(info).substr(0, 10), R"({"build":1)");
}

}  // namespace
}  // namespace hz::app
