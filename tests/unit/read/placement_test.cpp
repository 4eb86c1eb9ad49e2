#include "read/placement.h"

#include <gtest/gtest.h>

#include "big_allocations.h"
#include "piece_reader.h"
#include "test_support.h"

namespace hz {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(IsSelected, FoldersSelectWhatIsBelowThem) {
  std::optional<SelectionSet> set = make_selection(std::vector<std::string>{"a/b", "docs\\"});
  const std::pair<const char*, bool> cases[] = {
      {"a/b", true},   {"a/b/", true},   {"a\\b\\c.txt", true},  {"a", false},
      {"a/bc", false}, {"x/a/b", false}, {"docs/x/y.txt", true}, {"docs2/a.txt", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(is_selected(set, name), want) << name;
  EXPECT_FALSE(is_selected(make_selection(std::vector<std::string>{}), "a"));
  EXPECT_TRUE(is_selected(std::nullopt, "anything"));
}

TEST(SafeEntryPath, KeepsEveryEntryInsideTheDestination) {
  fs::path dest = "/dest";
  for (const char* name : {"a/b.txt", "a\\b.txt", "./a//b.txt", "a/./b.txt", "a/b.txt/"})
    EXPECT_EQ(safe_entry_path(dest, name), fs::path("/dest/a/b.txt")) << name;
  for (const char* name : {"../a", "a/../../b", "a/..", "/etc/x", "\\\\server\\share\\x", "//server/share", "C:\\x",
                           "C:x", "c:/x", "", ".", "./", "/", "..\\evil.txt", "...//..", "///"})
    EXPECT_EQ(safe_entry_path(dest, name), std::nullopt) << name;
  // The system would cut these at the NUL: the destination itself, or a.txt.
  using namespace std::string_view_literals;
  for (std::string_view name : {"\0evil"sv, "a.txt\0.png"sv, "dir\0/x"sv, "\0"sv})
    EXPECT_EQ(safe_entry_path(dest, name), std::nullopt) << name.size();
  EXPECT_EQ(safe_entry_path(dest, "..."), fs::path("/dest/..."));
}

TEST(ResolveConflict, Policies) {
  TempDir t;
  fs::path target = t / "a.txt";
  auto progress = new_progress();
  const Progress& p = *progress;
  EXPECT_EQ(*resolve_conflict(target, OverwritePolicy::Skip, p), target);  // nothing there yet
  for (const char* n : {"a.txt", "a (2).txt", "a (3).txt"}) test::write_text(t / n, "x");
  EXPECT_EQ(*resolve_conflict(target, OverwritePolicy::Replace, p), target);
  EXPECT_EQ(*resolve_conflict(target, OverwritePolicy::Skip, p), std::nullopt);
  EXPECT_EQ(*resolve_conflict(target, OverwritePolicy::Rename, p), t / "a (4).txt");

  const std::pair<const char*, const char*> names[] = {
      {"archive.tar.gz", "archive.tar (2).gz"},
      {"README", "README (2)"},
      {".bashrc", ".bashrc (2)"},
      {"file.", "file (2)."},
  };
  for (const auto& [name, renamed] : names) {
    test::write_text(t / name, "x");
    EXPECT_EQ(*resolve_conflict(t / name, OverwritePolicy::Rename, p), t / renamed) << name;
  }
}

// The search for a free numbered name stops at the cancel flag; a free
// target or another policy needs no search and is answered as before.
TEST(ResolveConflict, RenameSearchStopsAtCancel) {
  TempDir t;
  auto progress = new_progress();
  progress->cancel = true;
  test::write_text(t / "a.txt", "x");
  auto renamed = resolve_conflict(t / "a.txt", OverwritePolicy::Rename, *progress);
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().is_cancel());
  EXPECT_EQ(*resolve_conflict(t / "b.txt", OverwritePolicy::Rename, *progress), t / "b.txt");
  EXPECT_EQ(*resolve_conflict(t / "a.txt", OverwritePolicy::Replace, *progress), t / "a.txt");
}

TEST(WriteEntryFile, CopiesAndCreatesParents) {
  TempDir t;
  auto progress = new_progress();
  auto data = test::random_bytes(300 * 1024);
  MemoryReader r(data);
  fs::path out = t / "x" / "y" / "f.bin";
  ASSERT_TRUE(write_entry_file(r, out, *progress));
  EXPECT_EQ(test::read_bytes(out), data);

  MemoryReader empty(std::span<const std::uint8_t>{});
  ASSERT_TRUE(write_entry_file(empty, t / "empty", *progress));
  EXPECT_TRUE(fs::exists(t / "empty"));
  EXPECT_EQ(fs::file_size(t / "empty"), 0u);
}

TEST(WriteEntryFile, ReadFailureKeepsWhatCameBefore) {
  TempDir t;
  auto data = test::random_bytes(20000);  // well under the write buffer
  // The bytes in two reads, then a failure.
  test::PieceReader r(data, data.size() / 2, data.size(), IoError::make(IoErrorKind::InvalidData, "broken"));
  auto res = write_entry_file(r, t / "part", *new_progress());
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "broken");
  EXPECT_EQ(test::read_bytes(t / "part"), data);
}

TEST(WriteEntryFile, CancelBeforeTheFirstReadLeavesAnEmptyFile) {
  TempDir t;
  auto progress = new_progress();
  progress->cancel = true;
  auto data = test::random_bytes(10);
  MemoryReader r(data);
  auto res = write_entry_file(r, t / "f", *progress);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is_cancel());
  EXPECT_EQ(fs::file_size(t / "f"), 0u);
  EXPECT_EQ(discard_failed_output(t / "f", error_from_io(res.error())), ArchiveError::cancelled());
  EXPECT_FALSE(fs::exists(t / "f"));
}

// An entry's file gets what the reader gave, whatever the read sizes, and
// takes its write buffer only when bytes wait in it: an empty entry takes
// none, so a job of many empty files does not allocate (and clear) one per
// file.
TEST(WriteEntryFile, WritesEveryByteAndBuffersOnlyData) {
  constexpr std::size_t kBuffer = 256 * 1024;
  struct Case {
    std::size_t size;
    test::Pieces pieces;
    std::size_t buffers;  // write buffers taken
  };
  const Case cases[] = {
      {0, 64 * 1024, 0},
      {1, 64 * 1024, 1},
      {kBuffer - 1, test::Pieces::cycling(3), 1},
      {kBuffer + 1, 64 * 1024, 1},
      {3 * kBuffer + 7, 64 * 1024, 1},
  };
  TempDir t;
  auto progress = new_progress();
  for (const auto& c : cases) {
    std::vector<std::uint8_t> data(c.size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + i / 977);
    const fs::path path = t / "sub" / ("entry-" + std::to_string(c.size));
    test::PieceReader reader(data, c.pieces);
    test::BigAllocations big(kBuffer);
    ASSERT_TRUE(write_entry_file(reader, path, *progress)) << c.size;
    if (test::BigAllocations::available()) EXPECT_EQ(big.count(), c.buffers) << c.size;
    const std::string written = test::read_text(path);
    EXPECT_TRUE(std::vector<std::uint8_t>(written.begin(), written.end()) == data) << c.size;
  }

  // Many empty entries in a row take no buffer at all.
  test::BigAllocations big(kBuffer);
  for (int i = 0; i < 200; ++i) {
    test::PieceReader empty({}, 64 * 1024);
    ASSERT_TRUE(write_entry_file(empty, t / "empty" / std::to_string(i), *progress));
  }
  if (test::BigAllocations::available()) EXPECT_EQ(big.count(), 0u);
}

}  // namespace
}  // namespace hz
