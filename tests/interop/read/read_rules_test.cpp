// Damaged RAR archives: what test and extraction record, and where a
// failure ends the walk (the handle may be spent after a failed entry).
#include <gtest/gtest.h>

#include <algorithm>

#include "interop_names.h"
#include "read/read.h"

namespace hz {
namespace {

std::string describe(const std::vector<EntryFailure>& records) {
  std::string out;
  for (const auto& [label, text] : records) out += label + " | " + text + "\n";
  return out;
}

TEST(ReadRarRules, DamagedArchivesTestAndExtract) {
  struct Case {
    std::string fixture;
    std::uint64_t ok;
    std::string test_records;                 // label | text, one a line
    std::optional<std::string> keep_records;  // extraction under keep_going; none: it fails
    ArchiveErrorKind stop_kind;               // extraction without it
  };
  const Case cases[] = {
      // The third file is cut short: one record, after the two good ones.
      {"derived_rar5_truncated.rar", 2, "test3.bin | The archive is damaged: File CRC error\n",
       "test3.bin | The archive is damaged: File CRC error\n", ArchiveErrorKind::Corrupt},
      {"test_read_format_rar_invalid1.rar", 0, "test | The archive is damaged: File CRC error\n",
       "test | The archive is damaged: File CRC error\n", ArchiveErrorKind::Corrupt},
      // A bad CRC ends the walk: the entries after it are neither tested
      // nor extracted.
      {"derived_rar4_bad_crc.rar", 2, "testdir/test.txt | The archive is damaged: File CRC error\n",
       "testdir/test.txt | The archive is damaged: File CRC error\n", ArchiveErrorKind::Corrupt},
      // The second file's header is damaged (one byte of its name changed):
      // a test records it apart from any entry; extraction fails even under
      // keep_going.
      {"header.rar", 1, "(archive header) | The archive is damaged: File header damaged\n", std::nullopt,
       ArchiveErrorKind::Corrupt},
  };
  TempDir t;
  auto bytes = test::read_bytes(test::fixtures_dir() / "rar" / "test_read_format_rar5_multiple_files.rar");
  const std::string second = "test2.bin";
  auto at = std::search(bytes.begin(), bytes.end(), second.begin(), second.end());
  ASSERT_NE(at, bytes.end());
  *(at + 2) ^= 0x01;
  test::write_bytes(t / "header.rar", bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    fs::path archive = c.fixture == "header.rar" ? t / c.fixture : test::fixtures_dir() / "rar" / c.fixture;
    auto report = test_archive(archive, std::nullopt, new_progress());
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(report->ok, c.ok);
    EXPECT_EQ(describe(report->bad), c.test_records);

    ExtractOptions keep;
    keep.keep_going = true;
    auto kept = extract_archive(archive, t / ("keep-" + c.fixture), keep, new_progress());
    if (c.keep_records) {
      ASSERT_TRUE(kept) << error_message(kept.error());
      EXPECT_EQ(describe(*kept), *c.keep_records);
    } else {
      ASSERT_FALSE(kept);
      EXPECT_EQ(kept.error().kind, c.stop_kind);
    }

    auto stopped = extract_archive(archive, t / ("stop-" + c.fixture), ExtractOptions{}, new_progress());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, c.stop_kind) << error_message(stopped.error());
  }
}

}  // namespace
}  // namespace hz
