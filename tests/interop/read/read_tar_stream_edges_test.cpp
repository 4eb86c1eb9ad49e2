// Tar-family and single-stream edge cases: a stream that breaks inside a
// header, GNU sparse entries, bytes after the last gzip member.
#include <gtest/gtest.h>

#include "interop_names.h"
#include "read/read.h"

namespace hz {
namespace {

// f1 and f2 of 1000 bytes each, then f3: in the tar stream the third header
// starts at byte 3072. The tar goes into gzip as stored deflate (level 0),
// so that a cut at a known compressed offset ends the decoded stream at a
// known place: 100 bytes into that header.
TEST(ReadTarDamage, StreamBreaksInsideTheThirdHeader) {
  TempDir t;
  for (int i = 1; i <= 3; ++i) test::write_bytes(t / "src" / ("f" + std::to_string(i)), test::random_bytes(1000, i));
  fs::path archive = t / "cut.tar.gz";
  auto r = run("cd " + sh_quote((t / "src").string()) + " && tar --format=ustar -cf - f1 f2 f3 | python3 -c " +
               sh_quote("import sys,gzip\n"
                        "d=gzip.compress(sys.stdin.buffer.read(),compresslevel=0)\n"
                        "sys.stdout.buffer.write(d[:10+5+3072+100])\n") +
               " > " + sh_quote(archive.string()));
  ASSERT_EQ(r.status, 0) << r.output;

  auto report = test_archive(archive, std::nullopt, new_progress());
  ASSERT_TRUE(report) << error_message(report.error());
  EXPECT_EQ(report->ok, 2u);
  EXPECT_EQ(report->bad, (std::vector<EntryFailure>{{"f2", "incomplete deflate stream"}}));

  ExtractOptions keep;
  keep.keep_going = true;
  auto failed = extract_archive(archive, t / "out", keep, new_progress());
  ASSERT_TRUE(failed) << error_message(failed.error());
  EXPECT_EQ(*failed, (std::vector<EntryFailure>{{"(rest of archive)", "incomplete deflate stream"}}));
  EXPECT_EQ(test::read_bytes(t / "out" / "f2"), test::read_bytes(t / "src" / "f2"));
  EXPECT_FALSE(fs::exists(t / "out" / "f3"));
  EXPECT_EQ(extract_archive(archive, t / "stop", ExtractOptions{}, new_progress()).error(),
            ArchiveError::io("incomplete deflate stream"));

  EXPECT_EQ(list_contents(archive, std::nullopt).error(), ArchiveError::io("incomplete deflate stream"));
  EXPECT_EQ(read_entry(archive, "f2", std::nullopt, 1u << 20)->size(), 1000u);
  EXPECT_EQ(read_entry(archive, "f3", std::nullopt, 1u << 20).error(), ArchiveError::io("incomplete deflate stream"));
}

// A GNU sparse file: 300,000 bytes of which only two small runs hold data.
TEST(ReadTarSparse, ListsAndReadsTheRealSize) {
  TempDir t;
  fs::path src = t / "src";
  fs::create_directories(src);
  ASSERT_EQ(run("cd " + sh_quote(src.string()) +
                " && truncate -s 300000 sp && printf head | dd of=sp conv=notrunc status=none"
                " && printf tail | dd of=sp bs=1 seek=200000 conv=notrunc status=none"
                " && mkdir folder && tar --format=gnu -cSzf ../s.tar.gz sp folder")
                .status,
            0);
  fs::path archive = t / "s.tar.gz";
  auto listing = list_contents(archive, std::nullopt);
  ASSERT_TRUE(listing) << error_message(listing.error());
  ASSERT_EQ(listing->entries.size(), 2u);
  EXPECT_EQ(listing->entries[0].path, "sp");
  EXPECT_EQ(listing->entries[0].size, 300000u);
  EXPECT_EQ(listing->entries[0].packed, 0u);
  EXPECT_FALSE(listing->entries[0].encrypted);

  auto want = test::read_bytes(src / "sp");
  EXPECT_EQ(*read_entry(archive, "sp", std::nullopt, 300000), want);
  EXPECT_EQ(read_entry(archive, "sp", std::nullopt, 299999).error(),
            ArchiveError::other("File is too large to preview"));
  EXPECT_TRUE(read_entry(archive, "folder/", std::nullopt, 0)->empty());  // a folder previews as no bytes

  ASSERT_TRUE(extract_archive(archive, t / "out", ExtractOptions{}, new_progress()));
  EXPECT_EQ(test::read_bytes(t / "out" / "sp"), want);
  auto report = test_archive(archive, std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ok, 1u);
}

// Bytes after the last gzip member that do not start another member: the
// whole member is decoded, then "invalid gzip header".
TEST(ReadStreamDamage, GzipWithTrailingGarbage) {
  TempDir t;
  auto original = test::text_bytes(30000);
  test::write_bytes(t / "notes", original);
  fs::path archive = t / "notes.gz";
  ASSERT_EQ(run("gzip -c " + sh_quote((t / "notes").string()) + " > " + sh_quote(archive.string()) +
                " && printf 'garbage!' >> " + sh_quote(archive.string()))
                .status,
            0);
  const ArchiveError bad = ArchiveError::io("invalid gzip header");

  auto listing = list_contents(archive, std::nullopt);
  ASSERT_TRUE(listing);                              // nothing is decoded to list
  EXPECT_EQ(listing->entries[0].size, 0x21656761u);  // "age!" read as the length field
  EXPECT_EQ(read_entry(archive, "x", std::nullopt, 1u << 20).error(), bad);

  auto report = test_archive(archive, std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ok, 0u);
  EXPECT_EQ(report->bad, (std::vector<EntryFailure>{{"notes", "invalid gzip header"}}));

  fs::path dest = t / "out";
  EXPECT_EQ(extract_archive(archive, dest, ExtractOptions{}, new_progress()).error(), bad);
  EXPECT_FALSE(fs::exists(dest / "notes"));
  ExtractOptions keep;
  keep.keep_going = true;
  auto r = extract_archive(archive, dest, keep, new_progress());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<EntryFailure>{{"notes", "invalid gzip header"}}));
  EXPECT_EQ(test::read_bytes(dest / "notes"), original);  // kept, whole
}

}  // namespace
}  // namespace hz
