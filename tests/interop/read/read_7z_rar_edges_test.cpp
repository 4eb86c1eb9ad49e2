// 7z and RAR edge cases: damage inside a solid block, damaged headers, a
// damaged compressed RAR entry, and folders that cannot be created.
#include <gtest/gtest.h>

#include <algorithm>

#include "interop_names.h"
#include "read/read.h"

namespace hz {
namespace {

// Two solid blocks of three entries each (a1 a2 a3 | b1 b2 b3). The data are
// incompressible, so LZMA2 keeps them as raw chunks and a2's bytes appear
// as they are: one of them is changed, and a2's checksum fails at its end.
class SevenZBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    int seed = 20;
    for (const auto& n : names_) test::write_bytes(tmp_ / "src" / n, test::random_bytes(4000, seed++));
    archive_ = tmp_ / "blocks.7z";
    auto r = run("cd " + sh_quote((tmp_ / "src").string()) + " && 7zz a -bd -mx=1 -ms=3f " +
                 sh_quote(archive_.string()) + " a1 a2 a3 b1 b2 b3 >/dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    auto listing = list_contents(archive_, std::nullopt);
    ASSERT_TRUE(listing);
    ASSERT_TRUE(listing->solid);
    ASSERT_EQ(listing->entries.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      ASSERT_EQ(listing->entries[i].path, names_[i]);
      // The block's packed size sits on the first entry of each block.
      EXPECT_EQ(listing->entries[i].packed != 0, i % 3 == 0) << names_[i];
    }
    auto bytes = test::read_bytes(archive_);
    auto a2 = test::read_bytes(tmp_ / "src" / "a2");
    auto at = std::search(bytes.begin(), bytes.end(), a2.begin(), a2.begin() + 64);
    ASSERT_NE(at, bytes.end());
    *(at + 2000) ^= 0x01;
    test::write_bytes(archive_, bytes);
  }

  TempDir tmp_;
  fs::path archive_;
  const std::vector<std::string> names_ = {"a1", "a2", "a3", "b1", "b2", "b3"};
};

TEST_F(SevenZBlocks, KeepGoingSkipsTheRestOfTheDamagedBlockOnly) {
  ExtractOptions keep;
  keep.keep_going = true;
  fs::path out = tmp_ / "out";
  auto r = extract_archive(archive_, out, keep, new_progress());
  ASSERT_TRUE(r) << error_message(r.error());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].first, "a2");
  EXPECT_NE((*r)[0].second.find("hecksum"), std::string::npos) << (*r)[0].second;
  EXPECT_EQ(test::read_bytes(out / "a1"), test::read_bytes(tmp_ / "src" / "a1"));
  EXPECT_FALSE(fs::exists(out / "a2"));  // the partly written file is removed
  EXPECT_FALSE(fs::exists(out / "a3"));
  for (const char* n : {"b1", "b2", "b3"}) EXPECT_EQ(test::read_bytes(out / n), test::read_bytes(tmp_ / "src" / n));

  // Without keep_going the first failure ends the call, and the file being
  // written goes with it.
  auto failed = extract_archive(archive_, tmp_ / "stop", ExtractOptions{}, new_progress());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ArchiveErrorKind::Corrupt);
  EXPECT_TRUE(fs::exists(tmp_ / "stop" / "a1"));
  EXPECT_FALSE(fs::exists(tmp_ / "stop" / "a2"));
  EXPECT_FALSE(fs::exists(tmp_ / "stop" / "b1"));

  auto report = test_archive(archive_, std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ok, 4u);
  ASSERT_EQ(report->bad.size(), 1u);
  EXPECT_EQ(report->bad[0].first, "a2");

  // Preview of the damaged entry fails; one of the other block reads.
  EXPECT_EQ(read_entry(archive_, "a2", std::nullopt, 1u << 20).error().kind, ArchiveErrorKind::Corrupt);
  EXPECT_EQ(*read_entry(archive_, "b2", std::nullopt, 1u << 20), test::read_bytes(tmp_ / "src" / "b2"));
}

TEST(SevenZDamage, DamagedHeadersTestAsOneRecord) {
  TempDir t;
  test::write_text(t / "src" / "a.txt", "alpha\n");
  test::write_text(t / "src" / "b.txt", "beta\n");
  fs::path archive = t / "h.7z";
  ASSERT_EQ(run("cd " + sh_quote((t / "src").string()) + " && 7zz a -bd " + sh_quote(archive.string()) +
                " a.txt b.txt >/dev/null")
                .status,
            0);
  auto bytes = test::read_bytes(archive);
  bytes.back() ^= 0xFF;  // the header sits at the end
  test::write_bytes(archive, bytes);

  auto report = test_archive(archive, std::nullopt, new_progress());
  ASSERT_TRUE(report) << error_message(report.error());
  EXPECT_EQ(report->ok, 0u);
  ASSERT_EQ(report->bad.size(), 1u);
  EXPECT_EQ(report->bad[0].first, "(archive header)");
  EXPECT_EQ(report->bad[0].second.rfind("The archive is damaged: ", 0), 0u) << report->bad[0].second;

  EXPECT_EQ(list_contents(archive, std::nullopt).error().kind, ArchiveErrorKind::Corrupt);
  ExtractOptions keep;
  keep.keep_going = true;  // damaged headers fail the extraction all the same
  EXPECT_EQ(extract_archive(archive, t / "out", keep, new_progress()).error().kind, ArchiveErrorKind::Corrupt);
}

// The fourth of six entries (testdir/LibarchiveAddingTest.html) has damaged
// compressed data: one record, and nothing extracted after it.
TEST(RarDamage, CompressedEntryStopsTheExtraction) {
  fs::path archive = test::fixtures_dir() / "rar" / "derived_rar4_bad_crc_compressed.rar";
  auto listing = list_contents(archive, std::nullopt);
  ASSERT_TRUE(listing) << error_message(listing.error());
  std::uint64_t total = 0, before = 0;
  bool seen = false;
  for (const auto& e : listing->entries) {
    total += e.size;
    if (e.path == "testdir/LibarchiveAddingTest.html") seen = true;
    if (!seen) before += e.size;
  }
  ASSERT_TRUE(seen);

  TempDir t;
  ExtractOptions keep;
  keep.keep_going = true;
  auto progress = new_progress();
  auto r = extract_archive(archive, t / "out", keep, progress);
  ASSERT_TRUE(r) << error_message(r.error());
  EXPECT_EQ(
      *r, (std::vector<EntryFailure>{{"testdir/LibarchiveAddingTest.html", "The archive is damaged: File CRC error"}}));
  EXPECT_EQ(fs::file_size(t / "out" / "LibarchiveAddingTest.html"), 20111u);
  EXPECT_FALSE(fs::exists(t / "out" / "testemptydir"));  // comes after the damaged entry
  // RAR extraction counts the unpacked sizes of the entries written.
  EXPECT_EQ(progress->total.load(), total);
  EXPECT_EQ(progress->done.load(), before);

  EXPECT_EQ(extract_archive(archive, t / "stop", ExtractOptions{}, new_progress()).error(),
            ArchiveError::corrupt("File CRC error"));

  progress = new_progress();
  auto report = test_archive(archive, std::nullopt, progress);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->bad.size(), 1u);
  EXPECT_EQ(report->bad[0].first, "testdir/LibarchiveAddingTest.html");
  EXPECT_EQ(progress->done.load(), 0u);
  EXPECT_EQ(progress->total.load(), fs::file_size(archive));
}

// A folder entry whose folder cannot be created (a file is in the way):
// ZIP collects it like any entry, 7z ends the run and collects it as the
// rest of the archive, tar and RAR fail even under keep_going.
TEST(ReadFolders, FolderThatCannotBeCreated) {
  TempDir t;
  test::write_text(t / "src" / "a.txt", "alpha\n");
  fs::create_directories(t / "src" / "empty");
  struct Case {
    std::string label;
    fs::path archive;
    std::string folder;
    bool fails;
    std::string record;  // first of the one record when it does not fail
  };
  auto make = [&](const std::string& name, const std::string& command) {
    fs::path out = t / name;
    EXPECT_EQ(run("cd " + sh_quote((t / "src").string()) + " && " + command + " " + sh_quote(out.string()) +
                  " a.txt empty >/dev/null")
                  .status,
              0);
    return out;
  };
  const Case cases[] = {
      {"zip", make("f.zip", "zip -qr"), "empty", false, "#1"},
      {"7z", make("f.7z", "7zz a -bd"), "empty", false, "(rest of archive)"},
      {"tar", make("f.tar", "tar cf"), "empty", true, ""},
      {"rar", test::fixtures_dir() / "rar" / "test_read_format_rar.rar", "testemptydir", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path dest = t / ("out-" + c.label);
    test::write_text(dest / c.folder, "in the way");
    ExtractOptions keep;
    keep.keep_going = true;
    auto r = extract_archive(c.archive, dest, keep, new_progress());
    if (c.fails) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ArchiveErrorKind::Io);
      continue;
    }
    ASSERT_TRUE(r) << error_message(r.error());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].first, c.record);
    EXPECT_EQ(test::read_text(dest / "a.txt"), "alpha\n");
  }
}

}  // namespace
}  // namespace hz
