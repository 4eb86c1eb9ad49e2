// Listing, preview, extraction and test across every format, on archives
// that the real tools make from a tiny tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "interop_names.h"
#include "read/read.h"

namespace hz {
namespace {

// One archive made by a real tool: a label for SCOPED_TRACE and the format list_contents must
// detect.
struct Made {
  std::string label;
  fs::path archive;
  ArchiveFormat format;
};

// a.txt, docs/b.txt, docs/sub/c.bin, docsx/d.txt and an empty folder.
class ReadFormats : public ::testing::Test {
 protected:
  // b.txt is 50000 compressible text bytes and c.bin is 70000 random bytes. docsx shares the
  // prefix "docs", so a selection of "docs" must not match it by string prefix.
  void SetUp() override {
    tree_ = tmp_ / "tree";
    test::write_text(tree_ / "a.txt", "alpha\n");
    test::write_bytes(tree_ / "docs" / "b.txt", test::text_bytes(50000));
    test::write_bytes(tree_ / "docs" / "sub" / "c.bin", test::random_bytes(70000));
    test::write_text(tree_ / "docsx" / "d.txt", "delta\n");
    fs::create_directories(tree_ / "empty");
  }

  // Runs the tool inside tree_ with the output path followed by files_. It uses EXPECT rather than
  // ASSERT because a gtest ASSERT cannot be used in a function that returns a value, so the path
  // comes back even when the tool fails.
  fs::path make(const std::string& name, const std::string& command) {
    fs::path out = tmp_ / name;
    auto r = run("cd " + sh_quote(tree_.string()) + " && " + command + " " + sh_quote(out.string()) + " " + files_ +
                 " >/dev/null");
    EXPECT_EQ(r.status, 0) << command << ": " << r.output;
    return out;
  }

  // Covers solid 7z (the default) and non-solid 7z (-ms=off), and each tar compression.
  std::vector<Made> all_archives() {
    return {
        {"zip", make("t.zip", "zip -qr"), ArchiveFormat::Zip},
        {"7z", make("t.7z", "7zz a -bd"), ArchiveFormat::SevenZ},
        {"7z-nonsolid", make("n.7z", "7zz a -bd -ms=off"), ArchiveFormat::SevenZ},
        {"tar", make("t.tar", "tar cf"), ArchiveFormat::Tar},
        {"tar.gz", make("t.tar.gz", "tar czf"), ArchiveFormat::TarGz},
        {"tar.xz", make("t.tar.xz", "tar cJf"), ArchiveFormat::TarXz},
        {"tar.zst", make("t.tar.zst", "tar --zstd -cf"), ArchiveFormat::TarZst},
        {"tar.bz2", make("t.tar.bz2", "tar cjf"), ArchiveFormat::TarBz2},
    };
  }

  // Later entries with the same path replace earlier ones in the map.
  static std::map<std::string, EntryInfo> by_path(const Listing& l) {
    std::map<std::string, EntryInfo> m;
    for (const auto& e : l.entries) m[e.path] = e;
    return m;
  }

  TempDir tmp_;
  fs::path tree_;
  // docs, docsx and empty are passed as folders, so each tool must recurse (zip needs -r for
  // this).
  std::string files_ = "a.txt docs docsx empty";
};

TEST_F(ReadFormats, ListPreviewExtractAndTestEveryContainer) {
  for (const auto& m : all_archives()) {
    SCOPED_TRACE(m.label);
    auto listing = list_contents(m.archive, std::nullopt);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_EQ(listing->format, m.format);
    EXPECT_EQ(listing->archive_size, fs::file_size(m.archive));
    EXPECT_FALSE(listing->encrypted);
    auto entries = by_path(*listing);
    ASSERT_TRUE(entries.count("docs/sub/c.bin"));
    EXPECT_EQ(entries["docs/sub/c.bin"].size, 70000u);
    EXPECT_FALSE(entries["docs/sub/c.bin"].is_dir);
    ASSERT_TRUE(entries.count("empty"));
    EXPECT_TRUE(entries["empty"].is_dir);

    // Preview finds the entry under a name with backslashes and a trailing slash.
    auto bytes = read_entry(m.archive, "docs\\b.txt/", std::nullopt, 200u << 20);
    ASSERT_TRUE(bytes) << error_message(bytes.error());
    EXPECT_EQ(*bytes, test::read_bytes(tree_ / "docs" / "b.txt"));
    EXPECT_EQ(read_entry(m.archive, "docs/missing", std::nullopt, 1000).error(),
              ArchiveError::other("Entry not found"));
    // A limit one byte under b.txt's 50000 bytes is refused.
    EXPECT_EQ(read_entry(m.archive, "docs/b.txt", std::nullopt, 49999).error(),
              ArchiveError::other("File is too large to preview"));

    auto progress = new_progress();
    fs::path dest = tmp_ / ("out-" + m.label);
    auto failed = extract_archive(m.archive, dest, ExtractOptions{}, progress);
    ASSERT_TRUE(failed) << error_message(failed.error());
    EXPECT_TRUE(failed->empty());
    for (const char* f : {"a.txt", "docs/b.txt", "docs/sub/c.bin", "docsx/d.txt"})
      EXPECT_EQ(test::read_bytes(dest / f), test::read_bytes(tree_ / f)) << f;
    EXPECT_TRUE(fs::is_directory(dest / "empty"));
    // For these formats the extraction's total is the archive's byte size, and done only has to
    // move.
    EXPECT_EQ(progress->total.load(), fs::file_size(m.archive));
    EXPECT_GE(progress->done.load(), 1u);

    auto report = test_archive(m.archive, std::nullopt, new_progress());
    ASSERT_TRUE(report) << error_message(report.error());
    // ok counts the four files; folders are not counted.
    EXPECT_EQ(report->ok, 4u);
    EXPECT_TRUE(report->bad.empty());
  }
}

TEST_F(ReadFormats, SelectionTakesFoldersWithEverythingBelow) {
  for (const auto& m : all_archives()) {
    SCOPED_TRACE(m.label);
    for (const char* folder : {"docs", "docs/"}) {
      ExtractOptions o;
      o.only = std::vector<std::string>{folder};
      // folder[4] is '\0' for "docs" and '/' for "docs/", so only the second gets the "-slash"
      // destination.
      fs::path dest = tmp_ / ("sel-" + m.label + (folder[4] ? "-slash" : ""));
      ASSERT_TRUE(extract_archive(m.archive, dest, o, new_progress()));
      EXPECT_TRUE(fs::exists(dest / "docs" / "b.txt"));
      EXPECT_TRUE(fs::exists(dest / "docs" / "sub" / "c.bin"));
      // docsx must stay out despite its shared prefix.
      EXPECT_FALSE(fs::exists(dest / "docsx"));
      EXPECT_FALSE(fs::exists(dest / "a.txt"));
    }
    ExtractOptions none;
    // An empty vector, as opposed to no selection, extracts nothing but still creates the
    // destination.
    none.only = std::vector<std::string>{};
    fs::path dest = tmp_ / ("none-" + m.label);
    auto r = extract_archive(m.archive, dest, none, new_progress());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(fs::is_directory(dest));
    EXPECT_TRUE(fs::is_empty(dest));
  }
}

TEST_F(ReadFormats, ConflictPolicies) {
  auto archive = make("c.zip", "zip -qr");
  fs::path dest = tmp_ / "conflict";
  test::write_text(dest / "a.txt", "mine");
  ExtractOptions o;
  o.only = std::vector<std::string>{"a.txt"};
  o.overwrite = OverwritePolicy::Skip;
  // The order matters: Skip keeps "mine", Rename puts the entry beside it as "a (2).txt" and
  // leaves a.txt as "mine", so only Replace changes a.txt.
  ASSERT_TRUE(extract_archive(archive, dest, o, new_progress()));
  EXPECT_EQ(test::read_text(dest / "a.txt"), "mine");
  o.overwrite = OverwritePolicy::Rename;
  ASSERT_TRUE(extract_archive(archive, dest, o, new_progress()));
  EXPECT_EQ(test::read_text(dest / "a (2).txt"), "alpha\n");
  o.overwrite = OverwritePolicy::Replace;
  ASSERT_TRUE(extract_archive(archive, dest, o, new_progress()));
  EXPECT_EQ(test::read_text(dest / "a.txt"), "alpha\n");
}

TEST_F(ReadFormats, CancelSetBeforeTheStartEndsEveryFormat) {
  auto archives = all_archives();
  fs::path gz = tmp_ / "a.txt.gz";
  ASSERT_EQ(run("gzip -c " + sh_quote((tree_ / "a.txt").string()) + " > " + sh_quote(gz.string())).status, 0);
  archives.push_back({"gz", gz, ArchiveFormat::Gz});
  for (const auto& m : archives) {
    SCOPED_TRACE(m.label);
    auto progress = new_progress();
    progress->cancel = true;
    EXPECT_EQ(extract_archive(m.archive, tmp_ / ("cx-" + m.label), ExtractOptions{}, progress).error(),
              ArchiveError::cancelled());
    // The same progress, with cancel still set, is passed to test_archive.
    EXPECT_EQ(test_archive(m.archive, std::nullopt, progress).error(), ArchiveError::cancelled());
  }
}

TEST_F(ReadFormats, SingleFileStreams) {
  struct Case {
    const char* tool;
    const char* ext;
    ArchiveFormat format;
  };
  const Case cases[] = {{"gzip", "gz", ArchiveFormat::Gz},
                        {"xz", "xz", ArchiveFormat::Xz},
                        {"zstd -q", "zst", ArchiveFormat::Zst},
                        {"bzip2", "bz2", ArchiveFormat::Bz2}};
  auto original = test::read_bytes(tree_ / "docs" / "b.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    fs::path archive = tmp_ / (std::string("notes.txt.") + c.ext);
    ASSERT_EQ(run(std::string(c.tool) + " -c " + sh_quote((tree_ / "docs" / "b.txt").string()) + " > " +
                  sh_quote(archive.string()))
                  .status,
              0);
    auto listing = list_contents(archive, std::nullopt);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->format, c.format);
    ASSERT_EQ(listing->entries.size(), 1u);
    EXPECT_EQ(listing->entries[0].path, "notes.txt");
    EXPECT_EQ(listing->entries[0].packed, fs::file_size(archive));
    // Only gzip reports the unpacked size; the other streams list 0.
    EXPECT_EQ(listing->entries[0].size, c.format == ArchiveFormat::Gz ? original.size() : 0u);

    // Any name reads the single stream.
    EXPECT_EQ(*read_entry(archive, "whatever", std::nullopt, 200u << 20), original);
    EXPECT_EQ(read_entry(archive, "x", std::nullopt, original.size() - 1).error(),
              ArchiveError::other("File is too large to preview"));

    ExtractOptions o;
    o.only = std::vector<std::string>{"x"};  // selection plays no part for one stream
    fs::path dest = tmp_ / (std::string("s-") + c.ext);
    ASSERT_TRUE(extract_archive(archive, dest, o, new_progress()));
    EXPECT_EQ(test::read_bytes(dest / "notes.txt"), original);

    auto report = test_archive(archive, std::nullopt, new_progress());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->ok, 1u);

    // A cut stream: the test names the entry, the extraction fails and
    // leaves nothing, or keeps the part under keep_going.
    auto bytes = test::read_bytes(archive);
    // Keeps the first half of the compressed stream.
    bytes.resize(bytes.size() / 2);
    fs::path cut = tmp_ / (std::string("cut.txt.") + c.ext);
    test::write_bytes(cut, bytes);
    report = test_archive(cut, std::nullopt, new_progress());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->ok, 0u);
    ASSERT_EQ(report->bad.size(), 1u);
    // The record takes the stream's name without its last extension: cut.txt.gz gives cut.txt.
    EXPECT_EQ(report->bad[0].first, "cut.txt");
    fs::path d2 = tmp_ / (std::string("cut-") + c.ext);
    auto failed = extract_archive(cut, d2, ExtractOptions{}, new_progress());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ArchiveErrorKind::Io);
    // A failed extraction leaves no partial file.
    EXPECT_FALSE(fs::exists(d2 / "cut.txt"));
    ExtractOptions keep;
    keep.keep_going = true;
    // d2 is reused: the first call left nothing there. Under keep_going the partial cut.txt is
    // kept, with one record.
    failed = extract_archive(cut, d2, keep, new_progress());
    ASSERT_TRUE(failed);
    ASSERT_EQ(failed->size(), 1u);
    EXPECT_TRUE(fs::exists(d2 / "cut.txt"));
  }
}

TEST_F(ReadFormats, UnknownAndMissingFiles) {
  test::write_text(tmp_ / "plain.txt", "just text, no archive at all");
  EXPECT_EQ(list_contents(tmp_ / "plain.txt", std::nullopt).error(), ArchiveError::unsupported());
  fs::path dest = tmp_ / "never";
  EXPECT_EQ(extract_archive(tmp_ / "plain.txt", dest, ExtractOptions{}, new_progress()).error(),
            ArchiveError::unsupported());
  // An unsupported archive does not even create the destination.
  EXPECT_FALSE(fs::exists(dest));
  auto missing = list_contents(tmp_ / "missing.zip", std::nullopt);
  ASSERT_FALSE(missing);
  // The Io text comes from the operating system's error for a missing file, code 2.
  EXPECT_EQ(missing.error(), ArchiveError::io("No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace hz
