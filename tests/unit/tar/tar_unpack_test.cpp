// Unpacking entries to disk: files, folders and links as they are stored, and
// hostile archives that must leave everything outside the destination alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "tar/tar_reader.h"
#include "tar_fixture.h"
#include "test_support.h"

namespace hz::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Outcome {
  std::vector<std::pair<std::string, std::string>> failed;  // (entry path, message)
  std::optional<IoError> stopped;                           // a failure that is not the entry's own
};

// Unpacks every entry at dest/<its path>, as extraction would, recording
// failed entries and going on.
Outcome unpack_all(Bytes tar, const fs::path& dest, std::size_t piece = SIZE_MAX, std::size_t fail_at = SIZE_MAX) {
  TarReader reader(std::make_unique<PieceReader>(std::move(tar), piece, fail_at));
  auto progress = new_progress();
  Outcome out;
  for (;;) {
    auto e = reader.next();
    if (!e) {
      out.stopped = e.error();
      return out;
    }
    if (!*e) return out;
    std::string path = (*e)->path;
    auto r = reader.unpack(dest, dest / path, *progress);
    if (!r && r.error().is_cancel()) {
      out.stopped = r.error();
      return out;
    }
    if (!r) out.failed.emplace_back(path, r.error().text());
  }
}

// Every path below root with what it holds: a file's bytes, a link's text.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> all;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    std::string key = p.lexically_relative(root).string();
    if (fs::is_symlink(it->symlink_status())) {
      all[key] = "-> " + fs::read_symlink(p).string();
    } else if (fs::is_regular_file(it->symlink_status())) {
      all[key] = read_text(p);
    } else {
      all[key] = "<dir>";
    }
  }
  return all;
}

TEST(TarUnpack, WritesFilesFoldersAndLinksAsStored) {
  TempDir tmp;
  fs::path dest = tmp / "dest";
  fs::create_directories(dest);
  Bytes tar = make_tar({
      {"docs", 'd', "", 1500000000, 0755},
      {"docs/a.txt", 'f', "alpha", 1500000001, 0644},
      {"docs/run.sh", 'f', "#!/bin/sh\n", 1500000002, 0755},
      {"deep/er/z.txt", 'f', "no folder entries above me", 1500000003, 0644},
      {"docs/link", 'l', "a.txt", 1500000004, 0777},
      {"docs/up", 'l', "../deep/er", 1500000004, 0777},
      {"docs/hard", 'h', "docs/a.txt", 1500000005, 0644},
  });
  Outcome out = unpack_all(tar, dest);
  EXPECT_TRUE(out.failed.empty()) << out.failed.front().second;
  EXPECT_FALSE(out.stopped);

  EXPECT_TRUE(fs::is_directory(dest / "docs"));
  EXPECT_EQ(read_text(dest / "docs/a.txt"), "alpha");
  EXPECT_EQ(read_text(dest / "deep/er/z.txt"), "no folder entries above me");
  struct stat st;
  ASSERT_EQ(::stat((dest / "docs/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1500000001);
  ASSERT_EQ(::stat((dest / "docs/run.sh").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  EXPECT_EQ(fs::read_symlink(dest / "docs/link"), "a.txt");
  EXPECT_EQ(read_text(dest / "docs/up/z.txt"), "no folder entries above me");
  EXPECT_TRUE(fs::equivalent(dest / "docs/hard", dest / "docs/a.txt"));
  EXPECT_EQ(fs::hard_link_count(dest / "docs/a.txt"), 2u);
}

TEST(TarUnpack, ReplacesWhatStandsAtTheTargetInsteadOfWritingThroughIt) {
  TempDir tmp;
  fs::path dest = tmp / "dest", outside = tmp / "outside";
  fs::create_directories(dest);
  fs::create_directories(outside);
  write_text(outside / "secret.txt", "keep me");
  fs::create_symlink(outside / "secret.txt", dest / "via-symlink.txt");
  fs::create_hard_link(outside / "secret.txt", dest / "via-hardlink.txt");
  Outcome out = unpack_all(make_tar({{"via-symlink.txt", 'f', "new 1"}, {"via-hardlink.txt", 'f', "new 2"}}), dest);
  EXPECT_TRUE(out.failed.empty());
  EXPECT_EQ(read_text(outside / "secret.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(dest / "via-symlink.txt"));
  EXPECT_EQ(read_text(dest / "via-symlink.txt"), "new 1");
  EXPECT_EQ(read_text(dest / "via-hardlink.txt"), "new 2");
}

TEST(TarUnpack, HostileArchivesLeaveEverythingOutsideTheDestinationUntouched) {
  TempDir tmp;
  fs::path dest = tmp / "dest", outside = tmp / "outside";
  fs::create_directories(dest);
  fs::create_directories(outside);
  write_text(outside / "secret.txt", "keep me");
  // A link the user already had in the destination, pointing elsewhere.
  fs::create_symlink(outside, dest / "pre");
  const std::string out_abs = outside.string();

  struct Case {
    const char* name;
    std::vector<FixtureEntry> entries;
    // Entries that must fail. A refused link leaves its name free, so a
    // file "through" it lands in a plain folder inside the destination.
    std::vector<std::string> refused;
  };
  const std::vector<Case> cases = {
      {"symlink to the root", {{"root", 'l', "/"}}, {"root"}},
      {"symlink to an absolute folder, then a file through it",
       {{"abs", 'l', out_abs}, {"abs/pwned.txt", 'f', "x"}},
       {"abs"}},
      {"symlink climbing out, then a file through it",
       {{"up", 'l', ".."}, {"up/outside/pwned.txt", 'f', "x"}, {"d/upup", 'l', "../../outside"}},
       {"up", "d/upup"}},
      {"symlink chain whose .. follows another link",
       {{"sub", 'd', ""},
        {"sub/top", 'l', ".."},
        {"chain", 'l', "sub/top/../outside"},
        {"chain/pwned.txt", 'f', "x"},
        {"sub/top/outside/pwned.txt", 'f', "x"}},
       {"chain", "sub/top/outside/pwned.txt"}},
      {"hard links to outside files",
       {{"h1", 'h', out_abs + "/secret.txt"}, {"h2", 'h', "../outside/secret.txt"}, {"h3", 'h', "pre/secret.txt"}},
       {"h1", "h2", "h3"}},
      {"hard link to an inside link that would point out from its new place",
       {{"sub", 'd', ""}, {"sub/top", 'l', ".."}, {"h4", 'h', "sub/top"}},
       {"h4"}},
      {"absolute entry path", {{out_abs + "/pwned.txt", 'f', "x"}}, {out_abs + "/pwned.txt"}},
      {"file through a link the destination already had", {{"pre/pwned.txt", 'f', "x"}}, {"pre/pwned.txt"}},
  };
  const auto before = snapshot(outside);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = unpack_all(make_tar(c.entries), dest);
    EXPECT_FALSE(out.stopped);
    std::vector<std::string> failed;
    for (auto& [path, message] : out.failed) {
      failed.push_back(path);
      EXPECT_EQ(message.rfind("failed to unpack `" + path + "` into `", 0), 0u) << message;
    }
    EXPECT_EQ(failed, c.refused);
    EXPECT_EQ(snapshot(outside), before);
  }
  // The links that stay inside were made.
  EXPECT_EQ(fs::read_symlink(dest / "sub/top"), "..");
}

// Files are made in the folder of the entry before them while it stays the
// same: a link put where that folder is, by the archive or from outside
// between two entries, never lets a later file out of the destination.
TEST(TarUnpack, FilesInTheSameFolderNeverFollowALinkPutInItsPlace) {
  TempDir tmp;
  fs::path dest = tmp / "dest", outside = tmp / "outside";
  fs::create_directories(dest);
  fs::create_directories(outside);
  write_text(outside / "secret.txt", "keep me");
  const auto before = snapshot(outside);

  // By the archive: the folder is in the way of the link, and stays a folder.
  Outcome out = unpack_all(
      make_tar({{"k/a.txt", 'f', "1"}, {"k", 'l', "."}, {"k/b.txt", 'f', "2"}, {"k", 'l', outside.string()}}), dest);
  ASSERT_EQ(out.failed.size(), 2u);
  EXPECT_EQ(out.failed[0].first, "k");
  EXPECT_EQ(out.failed[1].first, "k");
  EXPECT_EQ(read_text(dest / "k/a.txt"), "1");
  EXPECT_EQ(read_text(dest / "k/b.txt"), "2");

  // From outside, between two entries: the folder is moved away and a link
  // to another place takes its name.
  TarReader reader(std::make_unique<PieceReader>(
      make_tar({{"m/a.txt", 'f', "1"}, {"m/secret.txt", 'f', "overwritten"}, {"n/c.txt", 'f', "3"}}), SIZE_MAX,
      SIZE_MAX));
  auto progress = new_progress();
  auto e = reader.next();
  ASSERT_TRUE(e && *e);
  ASSERT_TRUE(reader.unpack(dest, dest / "m/a.txt", *progress));
  fs::rename(dest / "m", dest / "m-moved");
  fs::create_directory_symlink(outside, dest / "m");
  e = reader.next();
  ASSERT_TRUE(e && *e);
  auto r = reader.unpack(dest, dest / "m/secret.txt", *progress);
  // Either refused or made in the folder it was checked in, never outside.
  if (r) {
    EXPECT_EQ(read_text(dest / "m-moved/secret.txt"), "overwritten");
  }
  e = reader.next();
  ASSERT_TRUE(e && *e);
  ASSERT_TRUE(reader.unpack(dest, dest / "n/c.txt", *progress));
  EXPECT_EQ(read_text(dest / "n/c.txt"), "3");
  EXPECT_EQ(snapshot(outside), before);
}

TEST(TarUnpack, SymbolicLinkTextsAreCheckedFromTheLinksOwnFolder) {
  struct Case {
    const char* path;
    const char* text;
    bool made;
  };
  const Case cases[] = {
      {"l1", "a.txt", true},         {"l2", "./x/./y", true}, {"d/l3", "../a.txt", true},   {"d/e/l4", "../../a", true},
      {"d/e/l5", "../../..", false}, {"l6", "..", false},     {"l7", "/etc/passwd", false}, {"l8", "x/../a", false},
      {"d/l9", "./../../x", false},  {"l10", "x//y", true},   {"l11", "", false},
  };
  TempDir tmp;
  fs::path dest = tmp / "dest";
  fs::create_directories(dest);
  std::vector<FixtureEntry> entries;
  for (const auto& c : cases) entries.push_back({c.path, 'l', c.text});
  Outcome out = unpack_all(make_tar(entries), dest);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs::is_symlink(dest / c.path), c.made);
  }
}

TEST(TarUnpack, CancelWhileCopyingPassesTheCancelFailureAndStops) {
  TempDir tmp;
  fs::path dest = tmp / "dest";
  fs::create_directories(dest);
  std::string big(400 * 1000, 'q');
  Bytes tar = make_tar({{"first.txt", 'f', "one"}, {"big.bin", 'f', big}, {"after.txt", 'f', "never"}});
  Outcome out = unpack_all(tar, dest, 4096, 200 * 1000);
  ASSERT_TRUE(out.stopped);
  EXPECT_TRUE(out.stopped->is_cancel());
  EXPECT_EQ(out.stopped->text(), "cancelled");
  EXPECT_TRUE(out.failed.empty());
  EXPECT_EQ(read_text(dest / "first.txt"), "one");
  EXPECT_TRUE(fs::exists(dest / "big.bin"));  // partly written, left for the caller
  EXPECT_FALSE(fs::exists(dest / "after.txt"));
}

// The copy looks at the flag itself, not only through the input: data that
// need no more input (libarchive's buffer, a sparse entry's holes) stop too.
TEST(TarUnpack, CancelFlagStopsTheCopyWithoutInputReads) {
  TempDir tmp;
  fs::path dest = tmp / "dest";
  fs::create_directories(dest);
  TarReader reader(std::make_unique<PieceReader>(make_tar({{"a.txt", 'f', "held in memory"}}), SIZE_MAX, SIZE_MAX));
  auto e = reader.next();
  ASSERT_TRUE(e && *e);
  auto progress = new_progress();
  progress->cancel = true;
  auto r = reader.unpack(dest, dest / "a.txt", *progress);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancel());
  EXPECT_EQ(fs::file_size(dest / "a.txt"), 0u);
}

TEST(TarUnpack, WriteFailuresNameTheEntryAndTheTarget) {
  TempDir tmp;
  fs::path dest = tmp / "dest";
  fs::create_directories(dest / "taken");
  // A folder stands where the file should go.
  Outcome out = unpack_all(make_tar({{"taken", 'f', "x"}}), dest);
  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_EQ(out.failed[0].second.rfind("failed to unpack `taken` into `" + (dest / "taken").string() + "`: ", 0), 0u)
      << out.failed[0].second;
}

}  // namespace
}  // namespace hz::test
