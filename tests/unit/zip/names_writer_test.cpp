// Entry names (UTF-8 or code page 437) and the writer's own rules.
#include <gtest/gtest.h>

#include "zip/names.h"
#include "zip/zip_reader.h"
#include "zip_test_util.h"

namespace hz::zip {
namespace {

using namespace hz::zip::testing;

TEST(Names, Utf8WhenValidElseCodePage437) {
  struct Case {
    std::vector<std::uint8_t> stored;
    std::string name;
  };
  const Case cases[] = {
      {bytes_of("plain/a.txt"), "plain/a.txt"},
      {bytes_of("\xF0\x9F\x98\x80.txt"), "\xF0\x9F\x98\x80.txt"},      // a 4-byte sequence
      {{0x80, 0x81, 0xE1, 0xFF}, "\xC3\x87\xC3\xBC\xC3\x9F\xC2\xA0"},  // Ç ü ß nbsp
      {{0xB0, 0xDB, 0xF9}, "\xE2\x96\x91\xE2\x96\x88\xE2\x88\x99"},    // ░ █ ∙
      {{0xC0, 0x80}, "\xE2\x94\x94\xC3\x87"},                          // overlong: not UTF-8
      {{0xED, 0xA0, 0x80}, "\xCF\x86\xC3\xA1\xC3\x87"},                // surrogate: not UTF-8
      {{'a', 0xC3}, "a\xE2\x94\x9C"},                                  // cut sequence
  };
  // Stored bytes that form valid UTF-8 are kept as they are; otherwise every byte goes through
  // code page 437, with ASCII bytes such as a mapping to themselves.
  for (const Case& c : cases) EXPECT_EQ(decode_entry_name(c.stored), c.name);
  // A trailing slash or backslash marks a folder.
  EXPECT_TRUE(name_is_dir(bytes_of("a\\")));
  EXPECT_TRUE(name_is_dir(bytes_of("a/")));
  EXPECT_FALSE(name_is_dir(bytes_of("a")));
}

TEST(Writer, LevelsTimesAndFolderNames) {
  // 2024-02-29 13:45:59 UTC: seconds are kept in steps of two.
  auto [date, time] = dos_date_time_utc(1709214359);
  EXPECT_EQ(date, ((2024 - 1980) << 9) | (2 << 5) | 29);
  // Time packs the hour from bit 11, the minute from bit 5, and the seconds halved, so 59 s is
  // stored as 29; the date counts years from 1980.
  EXPECT_EQ(time, (13 << 11) | (45 << 5) | 29);

  std::vector<std::uint8_t> bytes;
  VectorWriter out(bytes);
  ZipWriter w(out);
  // A slash is added when a name has none at the end, but a trailing backslash is kept as is, so
  // a/ collides with the earlier a.
  ASSERT_TRUE(w.add_directory("a"));
  ASSERT_TRUE(w.add_directory("b/"));
  ASSERT_TRUE(w.add_directory("c\\"));
  auto dup = w.add_directory("a/");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "invalid Zip archive: Duplicate filename: a/");
  ASSERT_TRUE(w.start_file("\xC3\xA9t\xC3\xA9.txt", {}));
  ASSERT_TRUE(w.write(bytes_of("half")));
  // Finishing with an entry open ends that entry first.
  ASSERT_TRUE(w.finish());
  // Once finish has run, the writer takes no more entries.
  EXPECT_FALSE(w.start_file("late.txt", {}));

  MemoryReader in(bytes);
  auto zip = ZipArchive::open(in);
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->size(), 4u);
  EXPECT_EQ(zip->entry(0).name, "a/");
  EXPECT_EQ(zip->entry(1).name, "b/");
  EXPECT_EQ(zip->entry(2).name, "c\\");
  for (int i = 0; i < 3; ++i) {
    // Folders get mode 040755 and are stored with no compression and no encryption.
    EXPECT_EQ(zip->entry(i).unix_mode(), 040755u);
    EXPECT_EQ(zip->entry(i).method(), 0);
    EXPECT_FALSE(zip->entry(i).encrypted());
  }
  // The UTF-8 flag stays clear for the plain ASCII folder name and is set for the name with
  // non-ASCII bytes.
  EXPECT_EQ(zip->entry(0).flags() & kFlagUtf8, 0);
  EXPECT_NE(zip->entry(3).flags() & kFlagUtf8, 0);
  auto data = zip->open_entry(3);
  ASSERT_TRUE(data);
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(read_to_end(**data, got));
  EXPECT_EQ(got, bytes_of("half"));
}

}  // namespace
}  // namespace hz::zip
