/*
 * Tests split-archive input. collect_parts finds the numbered parts of a set from any one part
 * name. PartsReader::open reads a list of parts as one seekable stream whose part lengths are
 * fixed at opening. open_archive_input picks a PartsReader or a plain file reader for a path. Each
 * table row builds its files in a fresh TempDir. The PartsReaderTest fixture opens a four-part set
 * with an empty second part, then checks reads, seeks and changes made to the files after opening.
 */
#include "concat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "test_support.h"

namespace hz::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Names of a part set, relative to its folder, for comparison.
std::vector<std::string> names(const std::optional<PartSet>& set) {
  std::vector<std::string> out;
  if (set)
    for (const auto& p : *set) out.push_back(p.filename().string());
  return out;
}

struct CollectCase {
  std::vector<std::string> present;  // files made in a fresh folder
  std::string named;                 // the path given
  std::vector<std::string> want;     // the set's file names; empty: no set
};

TEST(CollectParts, Table) {
  // The set starts at part 1 of the named stem and runs while the next number exists. Naming 003,
  // or a missing 007, still gives 001 onward; a gap ends the set, and without 001 there is no set.
  // The suffix must be all digits and at least three wide, and its width is the width looked for.
  // The stem must be valid UTF-8.
  const CollectCase cases[] = {
      {{"a.zip.001", "a.zip.002", "a.zip.003"}, "a.zip.001", {"a.zip.001", "a.zip.002", "a.zip.003"}},
      {{"a.zip.001", "a.zip.002", "a.zip.003"}, "a.zip.003", {"a.zip.001", "a.zip.002", "a.zip.003"}},
      {{"a.zip.001", "a.zip.002", "a.zip.003"}, "a.zip.007", {"a.zip.001", "a.zip.002", "a.zip.003"}},
      {{"a.zip.001", "a.zip.003"}, "a.zip.003", {"a.zip.001"}},  // a gap ends the set
      {{"a.zip.002", "a.zip.003"}, "a.zip.002", {}},             // no part 1, no set
      {{"a.zip.0001", "a.zip.0002"}, "a.zip.0002", {"a.zip.0001", "a.zip.0002"}},
      {{"a.zip.001", "a.zip.0002"}, "a.zip.0001", {}},  // the width comes from the named extension
      {{"a.zip.01", "a.zip.02"}, "a.zip.01", {}},
      {{"a.zip.0a1"}, "a.zip.0a1", {}},
      {{"a.zip.001"}, "a.zip", {}},
      {{"noext"}, "noext", {}},
      {{".001", ".002"}, ".002", {".001", ".002"}},  // an empty stem
      {{"a.b.c.001"}, "a.b.c.001", {"a.b.c.001"}},
      {{"a\xFF.zip.001"}, "a\xFF.zip.001", {}},                  // not UTF-8
      {{"a\xC0\xAE.zip.001"}, "a\xC0\xAE.zip.001", {}},          // an over-long UTF-8 form is not valid either
      {{"a\xED\xA0\x80.zip.001"}, "a\xED\xA0\x80.zip.001", {}},  // nor a surrogate
      {{"\xC3\xA9t\xC3\xA9.7z.001"}, "\xC3\xA9t\xC3\xA9.7z.001", {"\xC3\xA9t\xC3\xA9.7z.001"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.present) write_text(dir / f, "x");
    auto got = collect_parts(dir / c.named);
    EXPECT_EQ(names(got), c.want) << c.named;
    if (got) {
      // Every part keeps the folder of the named path.
      for (const auto& p : *got) EXPECT_EQ(p.parent_path(), dir.path());
    }
  }
}

TEST(CollectParts, PaddingGrowsPastTheWidth) {
  TempDir dir;
  // %03d gives p.001 to p.999 and then p.1000, so part numbers must keep counting past three
  // digits.
  for (int n = 1; n <= 1000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "p.%03d", n);
    write_text(dir / name, "");
  }
  auto got = collect_parts(dir / "p.001");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1000u);
  EXPECT_EQ(got->back().filename(), "p.1000");
}

TEST(CollectParts, FoldersCountAsPartsAndPathsWithoutFolder) {
  TempDir dir;
  write_text(dir / "a.zip.001", "x");
  // A folder named like a part joins the set, and opening the set then fails with IsADirectory.
  fs::create_directory(dir / "a.zip.002");
  EXPECT_EQ(names(collect_parts(dir / "a.zip.001")), (std::vector<std::string>{"a.zip.001", "a.zip.002"}));
  auto input = open_archive_input(dir / "a.zip.001");
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error().kind, IoErrorKind::IsADirectory);

  // A bare file name is looked up in the current folder.
  write_text(dir / "b.7z.001", "y");
  auto old = fs::current_path();
  // The current folder is restored before the assertion, so a failure cannot leave the test in the
  // wrong folder.
  fs::current_path(dir.path());
  auto set = collect_parts("b.7z.001");
  fs::current_path(old);
  ASSERT_TRUE(set);
  // A part found from a bare name comes back with "./" before it.
  EXPECT_EQ(set->front(), fs::path(".") / "b.7z.001");
}

// Reads chunks until a zero-length read; a failed read is flagged and ends the loop with what came
// so far.
Bytes read_all(SeekableReader& r, std::size_t chunk) {
  Bytes out, buf(chunk);
  for (;;) {
    auto n = r.read(buf);
    EXPECT_TRUE(n);
    if (!n || *n == 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

struct OpenCase {
  std::vector<std::pair<std::string, std::string>> present;
  std::string named;
  bool parts_reader;
  std::string want;  // the whole sequence
};

TEST(OpenArchiveInput, Table) {
  // a.zip.001 alone still uses a PartsReader, while a.zip.0001 or .001 alone and names without a
  // three-digit suffix open as plain files. A named later part, even a missing one, reads the
  // whole set from 001.
  const OpenCase cases[] = {
      {{{"a.zip.001", "abc"}, {"a.zip.002", ""}, {"a.zip.003", "defg"}}, "a.zip.002", true, "abcdefg"},
      {{{"a.zip.001", "abc"}, {"a.zip.002", "de"}}, "a.zip.009", true, "abcde"},
      {{{"a.zip.001", "abc"}}, "a.zip.001", true, "abc"},
      {{{"a.zip.0001", "abc"}}, "a.zip.0001", false, "abc"},
      {{{".001", "abc"}}, ".001", false, "abc"},
      {{{"x.bin", "plain"}}, "x.bin", false, "plain"},
      {{{"x.12", "two digits"}}, "x.12", false, "two digits"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, text] : c.present) write_text(dir / name, text);
    auto input = open_archive_input(dir / c.named);
    ASSERT_TRUE(input) << c.named << ": " << input.error().text();
    EXPECT_EQ(dynamic_cast<PartsReader*>(input->reader.get()) != nullptr, c.parts_reader) << c.named;
    EXPECT_EQ(input->total, c.want.size()) << c.named;
    // Reading a byte at a time and in large chunks must give the same bytes. The seek to 0 resets
    // the reader between the two passes.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
      ASSERT_TRUE(input->reader->seek(SeekFrom::Start, 0));
      Bytes got = read_all(*input->reader, chunk);
      EXPECT_EQ(std::string(got.begin(), got.end()), c.want) << c.named << " chunk " << chunk;
    }
  }
}

TEST(OpenArchiveInput, Failures) {
  TempDir dir;
  write_text(dir / "a.001", "abc");
  // One part and another extension than 001: the named file itself.
  auto lone = open_archive_input(dir / "a.005");
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().kind, IoErrorKind::NotFound);
  auto missing = open_archive_input(dir / "missing.zip");
  ASSERT_FALSE(missing);
  // The text follows the OS message followed by the errno in parentheses.
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

class PartsReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parts hold 4, 0, 3 and 3 bytes, for a total of 10; the empty part begins and ends at
    // offset 4.
    write_text(dir_ / "s.001", "0123");
    write_text(dir_ / "s.002", "");
    write_text(dir_ / "s.003", "456");
    write_text(dir_ / "s.004", "789");
    auto r = PartsReader::open(*collect_parts(dir_ / "s.001"));
    ASSERT_TRUE(r);
    reader_ = std::move(*r);
  }
  std::string read(std::size_t n) {
    std::string buf(n, '\0');
    // A short read is kept by resizing the buffer to the returned count.
    auto got = reader_->read(std::span(reinterpret_cast<std::uint8_t*>(buf.data()), n));
    EXPECT_TRUE(got);
    buf.resize(got ? *got : 0);
    return buf;
  }
  std::uint64_t seek(SeekFrom whence, std::int64_t offset) {
    auto r = reader_->seek(whence, offset);
    EXPECT_TRUE(r);
    return r ? *r : 0;
  }
  TempDir dir_;
  std::unique_ptr<PartsReader> reader_;
};

// A read never crosses into the next part, and an empty part is never
// chosen: nothing is skipped or repeated.
TEST_F(PartsReaderTest, ReadsStopAtTheEndOfEachPart) {
  EXPECT_EQ(reader_->total(), 10u);
  EXPECT_EQ(read(3), "012");
  // The request is 100 bytes, but only the one byte left in the first part comes back.
  EXPECT_EQ(read(100), "3");
  EXPECT_EQ(read(100), "456");
  EXPECT_EQ(read(0), "");
  EXPECT_EQ(read(2), "78");
  EXPECT_EQ(read(100), "9");
  EXPECT_EQ(read(100), "");
}

TEST_F(PartsReaderTest, Seeking) {
  // End -4 from a total of 10 gives 6, the last byte of the third part. After reading it the
  // position is 7, and Current -3 brings it to 4.
  EXPECT_EQ(seek(SeekFrom::End, -4), 6u);
  EXPECT_EQ(read(100), "6");
  EXPECT_EQ(seek(SeekFrom::Current, -3), 4u);  // the start of the empty part is the start of the next
  EXPECT_EQ(read(100), "456");
  // Seeking past the end is allowed; reads there give nothing.
  EXPECT_EQ(seek(SeekFrom::End, 10), 20u);
  EXPECT_EQ(read(100), "");
  EXPECT_EQ(seek(SeekFrom::Start, 0), 0u);
  // From 0, a step of -1 would go below zero, so the seek fails and the position stays.
  auto before = reader_->seek(SeekFrom::Current, -1);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text(), "seek before start");
  EXPECT_EQ(before.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(read(2), "01");  // the position stayed
  // 10 - 11 is also below zero, so this fails too; Current 0 then reports the unchanged 2.
  EXPECT_FALSE(reader_->seek(SeekFrom::End, -11));
  EXPECT_EQ(seek(SeekFrom::Current, 0), 2u);
}

// Lengths are taken once: a part that grows is read to its old end, one that
// shrinks gives fewer bytes.
TEST_F(PartsReaderTest, LengthsAreTakenAtOpening) {
  write_text(dir_ / "s.001", "0123EXTRA");
  EXPECT_EQ(read(100), "0123");
  write_text(dir_ / "s.003", "4");
  EXPECT_EQ(read(100), "4");
  EXPECT_EQ(read(100), "");  // the shrunken part ends the data early
  EXPECT_EQ(reader_->total(), 10u);
  // Seeks use the stored lengths, so offset 7 still lands at the start of the fourth part.
  EXPECT_EQ(seek(SeekFrom::Start, 7), 7u);
  EXPECT_EQ(read(100), "789");
}

TEST(PartsReaderOpen, MissingPartFailsTheWholeOpen) {
  TempDir dir;
  write_text(dir / "s.001", "a");
  // One missing path in the list fails the whole open with NotFound.
  auto r = PartsReader::open({dir / "s.001", dir / "s.002"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::NotFound);
}

TEST(PartSetBase, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"/x/a.zip.001", "/x/a.zip"},
      {"C:\\x\\b.7z.012", "C:\\x\\b.7z"},
      {"b.7z.012", "b.7z"},
      {"dir.v2/part.001", "dir.v2/part"},
  };
  // Only the final numeric extension is dropped; backslash separators are kept, and a dot in a
  // folder name is left alone.
  for (auto [in, want] : cases) EXPECT_EQ(part_set_base(in), want) << in;
}

}  // namespace
}  // namespace hz::test
