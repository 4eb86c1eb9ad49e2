/*
 * Tests the zip branch of create_archive and the per-entry settings chosen by zip_entry_options.
 * Archives are written from temporary trees and read back with zip::ZipArchive through read_zip.
 * read_zip returns each entry's folder flag, method, encryption flag, Unix mode and data keyed by
 * name, together with the stored order. The cases cover method and level mapping, the large-file
 * flag, passwords, empty and duplicate inputs, and cancelling a large copy.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "io/file.h"
#include "test_support.h"
#include "write/branches.h"
#include "write/create_archive.h"
#include "write/working_file.h"
#include "zip/zip_reader.h"

namespace hz {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// zstd selects the Zstandard method instead of deflate, and a given password is passed through as
// is. Threads keep their default.
CompressOptions zip_opts(std::uint32_t level = 5, bool zstd = false, std::optional<std::string> password = {}) {
  CompressOptions o;
  o.format = ArchiveFormat::Zip;
  o.level = level;
  o.zip_zstd = zstd;
  o.password = std::move(password);
  return o;
}

struct ZipItem {
  bool is_dir;
  std::uint16_t method;
  bool encrypted;
  std::uint32_t mode;
  std::vector<std::uint8_t> data;
};

// name -> item, in stored order as a list of names too.
std::pair<std::map<std::string, ZipItem>, std::vector<std::string>> read_zip(const fs::path& path,
                                                                             std::optional<std::string> password = {}) {
  std::map<std::string, ZipItem> items;
  std::vector<std::string> order;
  auto file = FileReader::open(path);
  EXPECT_TRUE(file);
  auto archive = zip::ZipArchive::open(**file);
  EXPECT_TRUE(archive) << (archive ? "" : archive.error().text());
  // If the archive cannot be opened, the failure is recorded and an empty map and order come back,
  // so later .at lookups throw and fail the test.
  if (!archive) return {};
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const auto& e = archive->entry(i);
    ZipItem item{e.is_dir(), e.method(), e.encrypted(), e.unix_mode(), {}};
    if (!e.is_dir()) {
      // Only files are opened, with the password if any; folders carry no data.
      auto data = archive->open_entry(i, password);
      EXPECT_TRUE(data) << e.name;
      if (data) {
        EXPECT_TRUE(read_to_end(**data, item.data)) << e.name;
      }
    }
    order.push_back(e.name);
    items[e.name] = std::move(item);
  }
  return {items, order};
}

TEST(ZipEntryOptions, MethodLevelLargeFileAndPassword) {
  struct Case {
    std::uint32_t level;
    bool zstd;
    std::uint16_t method;
    int written_level;
  };
  // Deflate (method 8) clamps the level to 1..9. Zstandard (method 93) maps it onto its own scale:
  // 0→1, 4→5, 5→7, 7→14, and 200 is capped at 19.
  const Case cases[] = {
      {0, false, 8, 1}, {1, false, 8, 1}, {5, false, 8, 5}, {9, false, 8, 9},  {42, false, 8, 9},
      {0, true, 93, 1}, {4, true, 93, 5}, {5, true, 93, 7}, {7, true, 93, 14}, {200, true, 93, 19},
  };
  for (const auto& c : cases) {
    auto o = zip_entry_options(zip_opts(c.level, c.zstd), SourceEntry{"f", "f", 10, false});
    EXPECT_EQ(o.method, c.method) << c.level;
    EXPECT_EQ(o.level, c.written_level) << c.level << (c.zstd ? " zstd" : " deflate");
    EXPECT_FALSE(o.dos_date_time) << "the time of writing, not the source's";
  }
  auto large = [](std::uint64_t size) {
    return zip_entry_options(zip_opts(), SourceEntry{"f", "f", size, false}).large_file;
  };
  // The large-file flag switches on at exactly 4294901760 bytes; one byte less leaves it off.
  EXPECT_FALSE(large(4294901759ull));
  EXPECT_TRUE(large(4294901760ull));
  EXPECT_TRUE(large(5ull << 30));
  EXPECT_FALSE(zip_entry_options(zip_opts(5, false, ""), SourceEntry{}).password) << "empty means none";
  EXPECT_EQ(zip_entry_options(zip_opts(5, false, "pw"), SourceEntry{}).password, "pw");
}

TEST(CreateZip, TreeNamesModesAndData) {
  TempDir dir;
  auto a = test::text_bytes(50000);
  test::write_bytes(dir / "in/site/a.txt", a);
  fs::create_directories(dir / "in/site/empty");
  test::write_text(dir / "in/report.txt", "report");
  for (bool zstd : {false, true}) {
    SCOPED_TRACE(zstd ? "zstd" : "deflate");
    fs::path dest = dir / (zstd ? "z.zip" : "d.zip");
    auto progress = new_progress();
    auto r = create_archive({dir / "in/site", dir / "in/report.txt"}, dest, zip_opts(5, zstd), progress);
    ASSERT_TRUE(r) << error_message(r.error());
    auto [items, order] = read_zip(dest);
    // There are four entries: site/, site/empty/, site/a.txt and report.txt. The folder named as a
    // source is stored first.
    EXPECT_EQ(items.size(), 4u);
    EXPECT_EQ(order.front(), "site/");
    EXPECT_TRUE(items.at("site/empty/").is_dir);
    // Folders are stored with method 0 and the Unix mode 040755, which is the directory type bits
    // plus 0755.
    EXPECT_EQ(items.at("site/empty/").mode, 040755u);
    EXPECT_EQ(items.at("site/empty/").method, 0);
    EXPECT_EQ(items.at("site/a.txt").data, a);
    EXPECT_EQ(items.at("site/a.txt").method, zstd ? 93 : 8);
    EXPECT_EQ(items.at("report.txt").data.size(), 6u);
    // The total is 50000 bytes of a.txt plus 6 of "report"; folders add nothing.
    EXPECT_EQ(progress->total.load(), 50006u);
    EXPECT_EQ(progress->done.load(), 50006u);
  }
}

TEST(CreateZip, PasswordEncryptsEveryFile) {
  TempDir dir;
  test::write_text(dir / "in/a.txt", "secret a");
  fs::create_directories(dir / "in/sub");
  test::write_text(dir / "in/sub/b.txt", "secret b");
  ASSERT_TRUE(create_archive({dir / "in"}, dir / "p.zip", zip_opts(5, false, "pw"), new_progress()));
  auto [items, order] = read_zip(dir / "p.zip", "pw");
  EXPECT_TRUE(items.at("in/a.txt").encrypted);
  EXPECT_TRUE(items.at("in/sub/b.txt").encrypted);
  // Folder entries hold no data and stay unencrypted even with a password.
  EXPECT_FALSE(items.at("in/sub/").encrypted);
  EXPECT_EQ(std::string(items.at("in/sub/b.txt").data.begin(), items.at("in/sub/b.txt").data.end()), "secret b");
  // An empty password writes no encryption at all.
  ASSERT_TRUE(create_archive({dir / "in"}, dir / "n.zip", zip_opts(5, false, ""), new_progress()));
  EXPECT_FALSE(read_zip(dir / "n.zip").first.at("in/a.txt").encrypted);
}

TEST(CreateZip, EmptySourceListGivesAnEmptyArchive) {
  TempDir dir;
  ASSERT_TRUE(create_archive({}, dir / "e.zip", zip_opts(), new_progress()));
  EXPECT_TRUE(read_zip(dir / "e.zip").first.empty());
}

// Two sources with the same name: the writer refuses the second, and the
// working file goes.
TEST(CreateZip, DuplicateNameFailsAndRemovesTheWorkingFile) {
  TempDir dir;
  test::write_text(dir / "a/x.txt", "1");
  test::write_text(dir / "b/x.txt", "2");
  // Both sources are stored under their base name x.txt, so the second collides with the first.
  auto r = create_archive({dir / "a/x.txt", dir / "b/x.txt"}, dir / "dup.zip", zip_opts(), new_progress());
  ASSERT_FALSE(r);
  EXPECT_NE(error_message(r.error()).find("Duplicate filename: x.txt"), std::string::npos) << error_message(r.error());
  EXPECT_FALSE(fs::exists(dir / "dup.zip.partial"));
  EXPECT_FALSE(fs::exists(dir / "dup.zip"));
}

TEST(CreateZip, CancelDuringALargeCopy) {
  TempDir dir;
  test::write_bytes(dir / "big.bin", test::random_bytes(24 << 20));
  auto progress = new_progress();
  // The 2 MiB threshold falls well inside the 24 MiB copy. The check below requires the working
  // file to be removed after the cancel.
  progress->cancel_at_done = 2u << 20;
  auto r = create_archive({dir / "big.bin"}, dir / "c.zip", zip_opts(1), progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ArchiveError::cancelled());
  EXPECT_LT(progress->done.load(), 24u << 20);
  EXPECT_FALSE(fs::exists(dir / "c.zip.partial"));
}

}  // namespace
}  // namespace hz
