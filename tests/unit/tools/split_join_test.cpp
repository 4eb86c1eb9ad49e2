/*
 * Tests split_file, which cuts a file into numbered parts "<name>.001", "<name>.002" and so on
 * beside it. It also tests join_parts, which takes any member of such a set and concatenates the
 * parts from number 1 up to the first missing number into a new file named without the number.
 * Each test works in its own TempDir and counts what is left with files_in, because both tools
 * must remove what they made when they fail or are cancelled. Progress totals and done counts are
 * compared with the bytes handled.
 */
#include <gtest/gtest.h>

#include "test_support.h"
#include "tools/join.h"
#include "tools/split.h"

namespace hz {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Returns the sizes of the returned parts, in order.
std::vector<std::uint64_t> sizes_of(const std::vector<std::string>& parts) {
  std::vector<std::uint64_t> out;
  for (const auto& p : parts) out.push_back(fs::file_size(p));
  return out;
}

std::vector<std::string> names_of(const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(fs::path(p).filename().string());
  return out;
}

// Counts every entry directly in dir, files and folders alike.
std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(SplitFile, PartSizesAndNames) {
  struct Case {
    std::size_t file_size;
    std::uint64_t part_size;
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
  };
  // 2500 bytes in 1024-byte parts give 1024, 1024 and 2500 − 2048 = 452. An exact multiple gives
  // no trailing empty part, and an empty file still gives one empty part.
  const Case cases[] = {
      {2500, 1024, {"a.zip.001", "a.zip.002", "a.zip.003"}, {1024, 1024, 452}},
      {2048, 1024, {"a.zip.001", "a.zip.002"}, {1024, 1024}},
      {0, 1024, {"a.zip.001"}, {0}},
      {1000, 1024, {"a.zip.001"}, {1000}},
      {1024, 1024, {"a.zip.001"}, {1024}},
      {3 << 20, 1 << 20, {"a.zip.001", "a.zip.002", "a.zip.003"}, {1 << 20, 1 << 20, 1 << 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_size);
    TempDir dir;
    auto data = test::random_bytes(c.file_size);
    test::write_bytes(dir / "a.zip", data);
    auto progress = new_progress();
    auto parts = split_file(dir / "a.zip", c.part_size, progress);
    ASSERT_TRUE(parts) << error_message(parts.error());
    EXPECT_EQ(names_of(*parts), c.names);
    EXPECT_EQ(sizes_of(*parts), c.sizes);
    // The directory holds the parts plus the input.
    EXPECT_EQ(files_in(dir.path()), c.names.size() + 1);  // no leftover empty part
    EXPECT_EQ(progress->total.load(), c.file_size);
    EXPECT_EQ(progress->done.load(), c.file_size);
  }
}

TEST(SplitFile, PartSizeBelowMinimumIsRefusedBeforeAnythingHappens) {
  TempDir dir;
  test::write_bytes(dir / "a.zip", test::random_bytes(5000));
  auto progress = new_progress();
  // 1023 is one below the smallest accepted part size, and nothing is written.
  auto r = split_file(dir / "a.zip", 1023, progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ArchiveError::other("Part size is too small"));
  EXPECT_EQ(files_in(dir.path()), 1u);
  // Refused even when the file does not exist.
  EXPECT_EQ(split_file(dir / "missing", 0, progress).error(), ArchiveError::other("Part size is too small"));
  // 1024 itself is accepted.
  EXPECT_TRUE(split_file(dir / "a.zip", 1024, progress));
}

TEST(SplitFile, ExactMultipleReplacesAndDeletesAnOldNextPart) {
  TempDir dir;
  test::write_bytes(dir / "a.zip", test::random_bytes(2048));
  // A stale part from a longer split. Join reads on until a number is missing, so leaving it would
  // append stale bytes to the joined file.
  test::write_text(dir / "a.zip.003", "stale part from an earlier split");
  auto parts = split_file(dir / "a.zip", 1024, new_progress());
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "a.zip.003"));
}

TEST(SplitFile, ThousandPartsUseFourDigitsAndJoinFromAnyMember) {
  TempDir dir;
  auto data = test::random_bytes(1000 * 1024);
  test::write_bytes(dir / "big.bin", data);
  // 1000 parts need four digits, and every part is padded to four: "0001" to "1000".
  auto parts = split_file(dir / "big.bin", 1024, new_progress());
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1000u);
  EXPECT_EQ(fs::path(parts->front()).filename(), "big.bin.0001");
  EXPECT_EQ(fs::path(parts->at(998)).filename(), "big.bin.0999");
  EXPECT_EQ(fs::path(parts->back()).filename(), "big.bin.1000");
  // The original is removed so the joined output gets its plain name, not a numbered one.
  fs::remove(dir / "big.bin");
  for (const char* member : {"big.bin.0001", "big.bin.0500", "big.bin.1000"}) {
    SCOPED_TRACE(member);
    auto out = join_parts(dir / member, new_progress());
    ASSERT_TRUE(out) << error_message(out.error());
    EXPECT_EQ(*out, (dir / "big.bin").string());
    EXPECT_EQ(test::read_bytes(*out), data);
    // The output is removed after each join so the next join also writes big.bin.
    fs::remove(*out);
  }
}

TEST(SplitFile, MissingFileAndFolderFailWithoutParts) {
  TempDir dir;
  auto r = split_file(dir / "missing.zip", 4096, new_progress());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ArchiveErrorKind::Io);
  EXPECT_NE(r.error().detail.find("(os error 2)"), std::string::npos) << r.error().detail;
  fs::create_directory(dir / "folder");
  // A folder cannot be split either. files_in counts only the folder, so no part was left.
  EXPECT_FALSE(split_file(dir / "folder", 4096, new_progress()));
  EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(SplitFile, PartThatCannotBeCreatedRemovesEarlierParts) {
  TempDir dir;
  test::write_bytes(dir / "a.zip", test::random_bytes(3000));
  // A folder with the second part's name makes that part fail after part 1 is written. Part 1 is
  // then removed and the folder is left alone.
  fs::create_directory(dir / "a.zip.002");  // blocks the second part
  auto r = split_file(dir / "a.zip", 1024, new_progress());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ArchiveErrorKind::Io);
  EXPECT_FALSE(fs::exists(dir / "a.zip.001"));
  EXPECT_TRUE(fs::is_directory(dir / "a.zip.002"));
}

TEST(SplitFile, CancelRemovesEveryPart) {
  TempDir dir;
  test::write_bytes(dir / "a.zip", test::random_bytes(64 * 1024));
  auto progress = new_progress();
  // The flag is already up before the call.
  progress->cancel = true;
  auto r = split_file(dir / "a.zip", 1024, progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ArchiveError::cancelled());
  EXPECT_EQ(files_in(dir.path()), 1u);
}

// The flag is raised once 3 MiB have been read, so that the cancel lands in
// the middle of the copy.
TEST(SplitFile, CancelInTheMiddleRemovesEveryPart) {
  TempDir dir;
  test::write_bytes(dir / "a.zip", test::random_bytes(8 << 20));
  auto progress = new_progress();
  // With 1024-byte parts, about 3072 parts exist when the cancel lands, and all of them must be
  // removed.
  progress->cancel_at_done = 3u << 20;
  auto r = split_file(dir / "a.zip", 1024, progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ArchiveError::cancelled());
  EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(JoinParts, OutputNamesAvoidExistingFiles) {
  struct Case {
    std::string part;
    std::vector<std::string> existing;
    std::string expected;
  };
  // When the name is taken, " (n)" goes before the last extension, counting up from 2 past the
  // names that exist. So "a.tar.gz" becomes "a.tar (2).gz", while "data" and ".cfg" have no
  // extension and take the number at the end.
  const Case cases[] = {
      {"a.zip.001", {}, "a.zip"},
      {"a.zip.001", {"a.zip"}, "a (2).zip"},
      {"a.zip.001", {"a.zip", "a (2).zip"}, "a (3).zip"},
      {"data.001", {"data"}, "data (2)"},
      {"a.tar.gz.001", {"a.tar.gz"}, "a.tar (2).gz"},
      {".cfg.001", {".cfg"}, ".cfg (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part + " -> " + c.expected);
    TempDir dir;
    auto data = test::random_bytes(1500);
    test::write_bytes(dir / c.part, data);
    for (const auto& e : c.existing) test::write_text(dir / e, "keep");
    auto out = join_parts(dir / c.part, new_progress());
    ASSERT_TRUE(out) << error_message(out.error());
    EXPECT_EQ(*out, (dir / c.expected).string());
    EXPECT_EQ(test::read_bytes(*out), data);
    // Existing files keep their contents.
    for (const auto& e : c.existing) EXPECT_EQ(test::read_text(dir / e), "keep");
  }
}

TEST(JoinParts, NotAPartSet) {
  TempDir dir;
  // Each name lacks a numeric part suffix: "01" has too few digits, "0a1" and "x001" are not all
  // digits, and "a.zip" and "noext" have no number.
  for (const char* name : {"a.zip", "a.zip.01", "a.zip.0a1", "a.zip.x001", "noext"}) {
    SCOPED_TRACE(name);
    test::write_text(dir / name, "x");
    auto r = join_parts(dir / name, new_progress());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ArchiveError::other("Pick the .001 file of a split set"));
  }
  // A numbered name without part 1 on disk is no set either.
  test::write_text(dir / "b.zip.002", "x");
  EXPECT_EQ(join_parts(dir / "b.zip.002", new_progress()).error(),
            ArchiveError::other("Pick the .001 file of a split set"));
}

TEST(JoinParts, GapEndsTheSetAndProgressCountsTheParts) {
  TempDir dir;
  auto one = test::random_bytes(1024, 1);
  auto two = test::random_bytes(700, 2);
  test::write_bytes(dir / "g.bin.001", one);
  test::write_bytes(dir / "g.bin.002", two);
  // Part 3 is missing, so the set is .001 and .002. .004 lies past the gap and is left out, even
  // though it is the part picked.
  test::write_bytes(dir / "g.bin.004", test::random_bytes(50, 4));
  auto progress = new_progress();
  auto out = join_parts(dir / "g.bin.004", progress);
  ASSERT_TRUE(out) << error_message(out.error());
  auto joined = test::read_bytes(*out);
  one.insert(one.end(), two.begin(), two.end());
  EXPECT_EQ(joined, one);
  // 1024 + 700 = 1724 bytes, for both total and done.
  EXPECT_EQ(progress->total.load(), 1724u);
  EXPECT_EQ(progress->done.load(), 1724u);
  // Progress shows the output's name.
  EXPECT_EQ(progress_snapshot(*progress).current, "g.bin");
}

TEST(JoinParts, OnePartSetAndEmptyParts) {
  TempDir dir;
  test::write_bytes(dir / "e.bin.001", {});
  auto out = join_parts(dir / "e.bin.001", new_progress());
  ASSERT_TRUE(out);
  EXPECT_EQ(fs::file_size(*out), 0u);
}

TEST(JoinParts, UnreadablePartCreatesNothing) {
  TempDir dir;
  test::write_text(dir / "u.bin.001", "abc");
  // Part 2 is a folder, so reading it fails and no output remains.
  fs::create_directory(dir / "u.bin.002");
  auto r = join_parts(dir / "u.bin.001", new_progress());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ArchiveErrorKind::Io);
  EXPECT_FALSE(fs::exists(dir / "u.bin"));
}

TEST(JoinParts, CancelRemovesTheOutput) {
  TempDir dir;
  test::write_bytes(dir / "c.bin.001", test::random_bytes(4096));
  test::write_bytes(dir / "c.bin.002", test::random_bytes(4096));
  auto progress = new_progress();
  // The flag is set before the call, and no output remains.
  progress->cancel = true;
  auto r = join_parts(dir / "c.bin.001", progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ArchiveError::cancelled());
  EXPECT_FALSE(fs::exists(dir / "c.bin"));
}

TEST(SplitJoin, RoundTripOfSeveralSizes) {
  // The sizes sit around the 1024-byte part size (one short, exact, one over) plus one spanning
  // many parts. Each set is joined from its last part.
  for (std::size_t size : {1u, 1023u, 1024u, 1025u, 300000u}) {
    SCOPED_TRACE(size);
    TempDir dir;
    auto data = test::random_bytes(size, static_cast<std::uint32_t>(size));
    test::write_bytes(dir / "r.7z", data);
    auto parts = split_file(dir / "r.7z", 1024, new_progress());
    ASSERT_TRUE(parts);
    fs::remove(dir / "r.7z");
    auto out = join_parts(parts->back(), new_progress());
    ASSERT_TRUE(out);
    EXPECT_EQ(test::read_bytes(*out), data);
  }
}

// Parts larger than one copy piece, cut where no piece boundary falls: the
// joined bytes and the progress count match the set exactly.
TEST(SplitJoin, PartsLargerThanOneCopyPiece) {
  TempDir dir;
  auto data = test::random_bytes((20 << 20) + 12345, 7);
  test::write_bytes(dir / "big.bin", data);
  // The parts are 7340035, 7340035 and 20983865 − 14680070 = 6303795 bytes.
  auto parts = split_file(dir / "big.bin", (7 << 20) + 3, new_progress());
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  fs::remove(dir / "big.bin");
  auto progress = new_progress();
  auto out = join_parts(parts->front(), progress);
  ASSERT_TRUE(out);
  EXPECT_EQ(test::read_bytes(*out), data);
  // Done and total must both equal the input size exactly.
  EXPECT_EQ(progress->done.load(), data.size());
  EXPECT_EQ(progress->total.load(), data.size());
}

}  // namespace
}  // namespace hz
