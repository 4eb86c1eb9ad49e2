// A solid RAR 3.x archive through listing, preview, test and extraction:
// its second entry continues the stream of the first, and every path
// reaches it (a preview decodes the first entry into nothing on the way).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "interop_names.h"
#include "read/read.h"

namespace hz {
namespace {

const fs::path kArchive = test::fixtures_dir() / "rar" / "rarfile_rar3_solid.rar";

std::string file_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Both files hold the lines "000" to "511" (both headers give the same
// CRC-32); the second one's few packed bytes copy them from the window.
TEST(ReadRarSolid, EveryOperationReachesTheLaterEntry) {
  std::string lines;
  for (int i = 0; i < 512; ++i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d\n", i);
    lines += buf;
  }
  auto listing = list_contents(kArchive, std::nullopt);
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->solid);
  ASSERT_EQ(listing->entries.size(), 2u);

  auto first = read_entry(kArchive, "stest1.txt", std::nullopt, 1 << 20);
  auto second = read_entry(kArchive, "stest2.txt", std::nullopt, 1 << 20);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(std::string(first->begin(), first->end()), lines);
  EXPECT_EQ(std::string(second->begin(), second->end()), lines);

  auto report = test_archive(kArchive, std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ok, 2u);
  EXPECT_TRUE(report->bad.empty());

  test::TempDir t;
  ExtractOptions only_second;
  only_second.only = std::vector<std::string>{"stest2.txt"};
  auto failures = extract_archive(kArchive, t / "out", only_second, new_progress());
  ASSERT_TRUE(failures);
  EXPECT_TRUE(failures->empty());
  EXPECT_FALSE(fs::exists(t / "out" / "stest1.txt"));
  EXPECT_EQ(file_text(t / "out" / "stest2.txt"), lines);
}

}  // namespace
}  // namespace hz
