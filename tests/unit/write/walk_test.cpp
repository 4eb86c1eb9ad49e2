/*
 * Checks walk_sources, which turns a list of source paths into one flat SourceList whose entries
 * carry an archive name, a folder flag and a size, and checks lossy_utf8, which makes names valid
 * UTF-8. The walked helper indexes a list by name, so a test can compare contents regardless of
 * order and then check order separately by position. Tests build real trees in a TempDir,
 * including links, a pipe and a folder that cannot be listed, and compare the walk against
 * expected names, sizes and error texts.
 */
#include "write/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "test_support.h"
#include "write/path_text.h"

namespace hz {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// name -> (is_dir, size), and the position of each name in the walk.
struct Walked {
  // Keyed by name, so if a name appeared twice only its last entry's flag and size would be kept.
  std::map<std::string, std::pair<bool, std::uint64_t>> entries;
  std::map<std::string, std::size_t> index;
};

// Fills both maps in one pass; index records each name's position in the list, which the order
// checks rely on.
Walked walked(const SourceList& list) {
  Walked w;
  for (std::size_t i = 0; i < list.size(); ++i) {
    w.entries[list[i].name] = {list[i].is_dir, list[i].size};
    w.index[list[i].name] = i;
  }
  return w;
}

TEST(WalkSources, FolderFilesLinksAndOrder) {
  TempDir dir;
  test::write_bytes(dir / "in/site/a.txt", test::random_bytes(100));
  fs::create_directories(dir / "in/site/empty");
  test::write_bytes(dir / "in/site/img/logo.png", test::random_bytes(7));
  fs::create_directories(dir / "in/site/img/deep/deeper");
  test::write_text(dir / "outside/secret.txt", "not here");
  // Neither link, nor the file outside, appears in the expected map below, so links found inside a
  // walked folder are left out instead of being followed.
  fs::create_symlink(dir / "outside/secret.txt", dir / "in/site/link-to-file");
  fs::create_directory_symlink(dir / "outside", dir / "in/site/link-to-folder");
  // A named pipe is neither a file nor a folder, and it is absent from the expected entries as
  // well.
  ASSERT_EQ(::mkfifo((dir / "in/site/pipe").c_str(), 0644), 0);

  auto list = walk_sources({dir / "in/site"});
  ASSERT_TRUE(list) << error_message(list.error());
  auto w = walked(*list);
  // Folders carry size 0, and file sizes match the bytes written (100 and 7); every name starts
  // from the source folder's own last component.
  const std::map<std::string, std::pair<bool, std::uint64_t>> expected = {
      {"site", {true, 0}},
      {"site/a.txt", {false, 100}},
      {"site/empty", {true, 0}},
      {"site/img", {true, 0}},
      {"site/img/logo.png", {false, 7}},
      {"site/img/deep", {true, 0}},
      {"site/img/deep/deeper", {true, 0}},
  };
  EXPECT_EQ(w.entries, expected);
  // The source itself comes first, and its path is kept exactly as given.
  EXPECT_EQ(list->front().name, "site");
  EXPECT_EQ(list->front().path, dir / "in/site");
  // Each folder before its contents.
  for (const auto& [name, pos] : w.index) {
    // For each name that has a parent, the parent must sit earlier; for example, site/img must
    // precede site/img/logo.png.
    auto slash = name.rfind('/');
    if (slash != std::string::npos) {
      EXPECT_LT(w.index.at(name.substr(0, slash)), pos) << name;
    }
  }
  // Depth first: a folder's contents follow it without interruption.
  std::size_t img = w.index.at("site/img");
  // site/img has three descendants (logo.png, deep, deep/deeper), so the three slots after it must
  // all start with site/img/; rfind(prefix, 0) returns 0 only when the prefix matches.
  for (std::size_t i = img + 1; i <= img + 3; ++i) EXPECT_EQ(list->at(i).name.rfind("site/img/", 0), 0u);
}

TEST(WalkSources, SourcesAreNamedFromTheirOwnParents) {
  TempDir dir;
  test::write_text(dir / "a/x.txt", "xx");
  test::write_text(dir / "b/y/z.txt", "zzz");
  fs::create_directory_symlink(dir / "b/y", dir / "a/alias");  // a top-level link is followed
  // The trailing slash in b/y/ does not empty the name: it is still named y.
  auto list = walk_sources({dir / "a/x.txt", dir / "b/y/", dir / "a/alias"});
  ASSERT_TRUE(list) << error_message(list.error());
  std::vector<std::string> names;
  for (const auto& e : *list) names.push_back(e.name);
  // Each source's entries stay together in the order the sources were given, and the link is named
  // alias, after itself rather than its target.
  EXPECT_EQ(names, (std::vector<std::string>{"x.txt", "y", "y/z.txt", "alias", "alias/z.txt"}));
  // x.txt holds 2 bytes and is not a folder.
  EXPECT_EQ(list->at(0), (SourceEntry{dir / "a/x.txt", "x.txt", 2, false}));
  // Entries under the followed link keep a path through the link rather than through the resolved
  // target.
  EXPECT_EQ(list->at(4).path, dir / "a/alias/z.txt");
}

TEST(WalkSources, NamesBecomeUtf8WithSlashes) {
  TempDir dir;
  // A backslash inside a file name becomes a separator in the archive name.
  test::write_text(dir / "d/back\\slash.txt", "1");
  // Invalid bytes are replaced while valid UTF-8 passes through unchanged, as the next lines
  // check.
  test::write_text(dir / "d/bad\xff\xfe.txt", "2");
  test::write_text(dir / "d/caf\xc3\xa9.txt", "3");
  auto list = walk_sources({dir / "d"});
  ASSERT_TRUE(list);
  auto w = walked(*list);
  EXPECT_TRUE(w.entries.count("d/back/slash.txt"));
  EXPECT_TRUE(w.entries.count("d/bad\xEF\xBF\xBD\xEF\xBF\xBD.txt"));
  EXPECT_TRUE(w.entries.count("d/caf\xc3\xa9.txt"));
}

TEST(WalkSources, MissingFileSourceFailsWithTheSystemText) {
  TempDir dir;
  auto list = walk_sources({dir / "nothing-here.txt"});
  ASSERT_FALSE(list);
  // The io error carries the system's message with its error number appended.
  EXPECT_EQ(list.error(), ArchiveError::io("No such file or directory (os error 2)"));
}

TEST(WalkSources, EmptyListGivesNoEntries) {
  // An empty source list is a success with no entries, not an error.
  auto list = walk_sources({});
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

// A folder that cannot be listed ends the walk with the walk's own text.
// Root reads every folder, so the walk runs as another user for a moment.
TEST(WalkSources, FolderThatCannotBeListed) {
  TempDir dir;
  // Opening the temp directory to all users lets the other user reach top.
  fs::permissions(dir.path(), fs::perms::all);
  test::write_text(dir / "top/ok.txt", "1");
  fs::create_directories(dir / "top/locked");
  fs::permissions(dir / "top", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  // With no permissions on locked, listing it fails even though ok.txt beside it is readable.
  fs::permissions(dir / "top/locked", fs::perms::none);
  bool as_root = ::geteuid() == 0;
  if (as_root) {
    // Only the effective user id changes, and root is restored right after the walk, before any
    // assertion on its result could end the test early.
    ASSERT_EQ(::seteuid(65534), 0);
  }
  auto list = walk_sources({dir / "top"});
  if (as_root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ASSERT_FALSE(list);
  // The text names the folder that failed to list, not the source given to the walk.
  EXPECT_EQ(list.error(), ArchiveError::io("IO error for operation on " + (dir / "top/locked").string() +
                                           ": Permission denied (os error 13)"));
}

TEST(Utf8Lossy, Replacements) {
  struct Case {
    std::string in, out;
  };
  // The surrogate and overlong inputs give one replacement per byte, whereas the cut three-byte
  // sequence gives only one in total.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xff", "\xEF\xBF\xBD"},
      {"a\xe2\x82z", "a\xEF\xBF\xBDz"},                          // a cut sequence is one replacement
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                  // four bytes
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
}

}  // namespace
}  // namespace hz
