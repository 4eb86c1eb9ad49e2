/*
 * Exercises create_archive end to end on real temporary folders. Each test writes sources, calls
 * create_archive with options from opts, and reads the result back, either through FileReader and
 * the stream decoder (decoded) or through TarReader (read_tar). Beyond round trips, the tests pin
 * down the refusal rules, level clamping and progress totals. They also fix what happens to the
 * destination and its working file (working_path) on success, cancel and failure. Progress objects
 * come from new_progress; their total, done, cancel and cancel_at_done fields are set or read
 * around each call.
 */
#include "write/create_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "io/file.h"
#include "streams/format_decoder.h"
#include "tar/tar_reader.h"
#include "test_support.h"
#include "write/working_file.h"

namespace hz {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Builds options for one format and level with a fixed two threads; tests that need another thread
// count change threads on the returned copy.
CompressOptions opts(ArchiveFormat f, std::uint32_t level = 5) {
  CompressOptions o;
  o.format = f;
  o.level = level;
  o.threads = 2;
  return o;
}

// Opens the archive and wraps it in the decoder for format f, or returns null after recording a
// failure, so callers must check before use. EXPECT is used instead of ASSERT because gtest's
// ASSERT macros only work in functions that return void.
std::unique_ptr<Reader> decoded(const fs::path& archive, ArchiveFormat f) {
  auto file = FileReader::open(archive);
  EXPECT_TRUE(file);
  if (!file) return nullptr;
  auto dec = streams::open_stream_decoder(f, std::move(*file));
  EXPECT_TRUE(dec);
  return dec ? std::move(*dec) : nullptr;
}

struct TarItem {
  bool is_dir;
  std::uint32_t mode;
  std::vector<std::uint8_t> data;
};

// Reads every entry of a tar-family archive into a map keyed by stored path, so lookups do not
// depend on entry order, and a repeated path would keep only its last entry. The loop ends on a
// read error, which is recorded as a failure, or when next yields an empty entry, which marks the
// end of the archive.
std::map<std::string, TarItem> read_tar(const fs::path& archive, ArchiveFormat f) {
  std::map<std::string, TarItem> out;
  TarReader tar(decoded(archive, f));
  for (;;) {
    auto e = tar.next();
    EXPECT_TRUE(e);
    if (!e || !*e) break;
    TarItem item{(*e)->kind == TarEntryKind::Directory, (*e)->mode, {}};
    std::string path = (*e)->path;
    // Only files have data; directory entries keep an empty vector.
    if (!item.is_dir) {
      EXPECT_TRUE(read_to_end(tar, item.data));
    }
    out[path] = std::move(item);
  }
  return out;
}

TEST(WorkingPath, PartialNames) {
  struct Case {
    const char* dest;
    const char* work;
  };
  // The working name appends ".partial" to the full name when the last component has an extension,
  // and "..partial" otherwise. So "/out/a" and "/out/a." both become "a..partial". A leading dot
  // as in ".hidden" does not count as an extension, and a dot in a folder name such as "v1.2" is
  // ignored.
  const Case cases[] = {
      {"/out/a.zip", "/out/a.zip.partial"},
      {"/out/a.tar.gz", "/out/a.tar.gz.partial"},
      {"/out/a", "/out/a..partial"},
      {"/out/.hidden", "/out/.hidden..partial"},
      {"/out/a.", "/out/a..partial"},
      {"rel/x.7z", "rel/x.7z.partial"},
      {"a", "a..partial"},
      {"/out/v1.2/archive", "/out/v1.2/archive..partial"},
  };
  for (const auto& c : cases) EXPECT_EQ(working_path(c.dest), fs::path(c.work)) << c.dest;
}

TEST(CreateArchive, RefusalsTouchNothing) {
  TempDir dir;
  test::write_text(dir / "in/one.txt", "1");
  test::write_text(dir / "in/two.txt", "2");
  fs::create_directories(dir / "in/empty");
  struct Case {
    const char* what;
    ArchiveFormat format;
    std::vector<fs::path> sources;
    ArchiveError error;
  };
  const ArchiveError single = ArchiveError::other(kSingleFileOnly);
  // Each refusal happens before anything is made. Rar is refused even when its only source is
  // missing. The single-file formats gz, xz, zst and bz2 accept exactly one regular file, so an
  // empty folder, two files, no source and a full folder all fail. A missing source in a tar job
  // fails with the OS error text.
  const Case cases[] = {
      {"rar, even with missing sources", ArchiveFormat::Rar, {dir / "nothing"}, ArchiveError::other(kRarNotCreated)},
      {"gz of an empty folder", ArchiveFormat::Gz, {dir / "in/empty"}, single},
      {"xz of two files", ArchiveFormat::Xz, {dir / "in/one.txt", dir / "in/two.txt"}, single},
      {"zst of nothing", ArchiveFormat::Zst, {}, single},
      {"bz2 of a folder with files", ArchiveFormat::Bz2, {dir / "in"}, single},
      {"missing file source",
       ArchiveFormat::Tar,
       {dir / "in/one.txt", dir / "gone.txt"},
       ArchiveError::io("No such file or directory (os error 2)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = create_archive(c.sources, dir / "out/new.bin", opts(c.format), new_progress());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // The destination's parent "out" did not exist beforehand, so its absence shows that no folder
    // and no working file were created.
    EXPECT_FALSE(fs::exists(dir / "out")) << "nothing may be created";
  }
}

// Every tar-family format holds the same tree; folders get "/", modes follow
// the owner's write permission, and the data round-trips.
TEST(CreateArchive, TarFamilyRoundTrip) {
  TempDir dir;
  auto big = test::text_bytes(300000);
  test::write_bytes(dir / "site/a.txt", big);
  test::write_text(dir / "site/ro.txt", "read only");
  fs::create_directories(dir / "site/empty");
  fs::create_directories(dir / "site/locked");
  // A 150-character name exceeds the 100-byte name field of a ustar header, so this entry checks
  // that long names survive the round trip.
  std::string long_name(150, 'n');
  test::write_text(dir / "site/sub" / long_name, "long");
  // ro.txt and locked lose their owner write bit, which the writer maps to 0444 and 0555; writable
  // entries get 0644 and 0755.
  fs::permissions(dir / "site/ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir / "site/locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  test::write_text(dir / "loose.txt", "loose");
  for (ArchiveFormat f :
       {ArchiveFormat::Tar, ArchiveFormat::TarGz, ArchiveFormat::TarXz, ArchiveFormat::TarZst, ArchiveFormat::TarBz2}) {
    SCOPED_TRACE(std::string(format_name(f)));
    fs::path dest = dir / "out" / ("t." + std::string(format_extension(f)));
    auto progress = new_progress();
    auto r = create_archive({dir / "site", dir / "loose.txt"}, dest, opts(f), progress);
    ASSERT_TRUE(r) << error_message(r.error());
    // After success the working file must be gone, renamed onto dest.
    EXPECT_FALSE(fs::exists(working_path(dest)));
    auto items = read_tar(dest, f);
    // There are eight entries: site/, site/a.txt, site/ro.txt, site/empty/, site/locked/,
    // site/sub/, the long-named file and loose.txt. The intermediate folder site/sub/ is an entry
    // of its own.
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items.at("site/").mode, 0755u);
    EXPECT_TRUE(items.at("site/empty/").is_dir);
    EXPECT_EQ(items.at("site/locked/").mode, 0555u);
    EXPECT_EQ(items.at("site/a.txt").mode, 0644u);
    EXPECT_EQ(items.at("site/a.txt").data, big);
    EXPECT_EQ(items.at("site/ro.txt").mode, 0444u);
    EXPECT_EQ(items.at("site/sub/" + long_name).data, std::vector<std::uint8_t>({'l', 'o', 'n', 'g'}));
    EXPECT_EQ(items.at("loose.txt").data.size(), 5u);
    // Progress counts file bytes only: 300000 for a.txt, 9 for "read only", 4 for "long" and 5 for
    // "loose". Folders add nothing.
    std::uint64_t total = 300000 + 9 + 4 + 5;
    EXPECT_EQ(progress->total.load(), total);
    EXPECT_EQ(progress->done.load(), total);
  }
}

TEST(CreateArchive, SingleFileFormatsRoundTrip) {
  TempDir dir;
  auto data = test::text_bytes(200000);
  test::write_bytes(dir / "in/report.txt", data);
  for (ArchiveFormat f : {ArchiveFormat::Gz, ArchiveFormat::Xz, ArchiveFormat::Zst, ArchiveFormat::Bz2}) {
    SCOPED_TRACE(std::string(format_name(f)));
    fs::path dest = dir / ("report.txt." + std::string(format_extension(f)));
    auto progress = new_progress();
    ASSERT_TRUE(create_archive({dir / "in/report.txt"}, dest, opts(f), progress));
    std::vector<std::uint8_t> back;
    auto reader = decoded(dest, f);
    ASSERT_TRUE(read_to_end(*reader, back));
    EXPECT_EQ(back, data);
    // For a single-file format the current item is the source's file name without its folder.
    EXPECT_EQ(progress_snapshot(*progress).current, "report.txt");
    EXPECT_EQ(progress->done.load(), data.size());
  }
}

// Levels outside 1..9 are written as the nearest end: the gzip output of
// level 0 equals that of level 1, and 42 that of 9.
TEST(CreateArchive, LevelIsClamped) {
  TempDir dir;
  test::write_bytes(dir / "f.bin", test::text_bytes(100000));
  auto make = [&](std::uint32_t level) {
    fs::path dest = dir / ("l" + std::to_string(level) + ".gz");
    EXPECT_TRUE(create_archive({dir / "f.bin"}, dest, opts(ArchiveFormat::Gz, level), new_progress()));
    return test::read_bytes(dest);
  };
  // Each call writes its own file, named after the requested level, so the five outputs can be
  // compared byte for byte.
  auto l0 = make(0), l1 = make(1), l5 = make(5), l9 = make(9), l42 = make(42);
  EXPECT_EQ(l0, l1);
  EXPECT_EQ(l42, l9);
  EXPECT_NE(l1, l9);
  // Byte 8 is the gzip header's extra-flags byte: 4 marks the fastest setting, 2 the strongest and
  // 0 anything between. This shows which level actually reached the encoder.
  EXPECT_EQ(l1[8], 4);
  EXPECT_EQ(l5[8], 0);
  EXPECT_EQ(l9[8], 2);
}

TEST(CreateArchive, EmptySourceListGivesAnEmptyTar) {
  TempDir dir;
  ASSERT_TRUE(create_archive({}, dir / "e.tar", opts(ArchiveFormat::Tar), new_progress()));
  // An empty tar is just the end-of-archive marker: two 512-byte blocks of zeros, 1024 bytes in
  // all.
  EXPECT_EQ(test::read_bytes(dir / "e.tar"), std::vector<std::uint8_t>(1024, 0));
}

TEST(CreateArchive, ProgressTotalCountsBytesOnly) {
  TempDir dir;
  // Three 100-byte files sit in nested folders; the expected total of 300 shows that folders
  // contribute no bytes.
  for (const char* f : {"d/1.bin", "d/s1/2.bin", "d/s2/3.bin"}) test::write_bytes(dir / f, test::random_bytes(100));
  auto progress = new_progress();
  ASSERT_TRUE(create_archive({dir / "d"}, dir / "d.tar", opts(ArchiveFormat::Tar), progress));
  EXPECT_EQ(progress->total.load(), 300u);
}

TEST(CreateArchive, DestinationFoldersAreCreatedAndAnOldFileReplaced) {
  TempDir dir;
  test::write_text(dir / "f.txt", "new content");
  fs::path dest = dir / "out/new/a.tar";
  ASSERT_TRUE(create_archive({dir / "f.txt"}, dest, opts(ArchiveFormat::Tar), new_progress()));
  EXPECT_EQ(read_tar(dest, ArchiveFormat::Tar).at("f.txt").data.size(), 11u);
  // A destination without an extension works too. Its working file was "a..partial", and that file
  // must be gone after the rename.
  ASSERT_TRUE(create_archive({dir / "f.txt"}, dir / "out/new/a", opts(ArchiveFormat::Tar), new_progress()));
  EXPECT_TRUE(fs::exists(dir / "out/new/a"));
  EXPECT_FALSE(fs::exists(dir / "out/new/a..partial"));
  // Overwrite dest with plain text, then create again, so the rename has to replace an existing
  // file.
  test::write_text(dest, "old archive");
  ASSERT_TRUE(create_archive({dir / "f.txt"}, dest, opts(ArchiveFormat::Tar), new_progress()));
  EXPECT_NE(test::read_text(dest), "old archive");
}

TEST(CreateArchive, DestinationFolderThatCannotBeMade) {
  TempDir dir;
  test::write_text(dir / "f.txt", "x");
  test::write_text(dir / "blocker", "a file where a folder should be");
  // "blocker" is a regular file, so no folder can be made under it. The job fails with an Io error
  // and leaves the file untouched.
  auto r = create_archive({dir / "f.txt"}, dir / "blocker/a.tar", opts(ArchiveFormat::Tar), new_progress());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ArchiveErrorKind::Io);
  EXPECT_EQ(test::read_text(dir / "blocker"), "a file where a folder should be");
}

// A cancel before the first entry and one in the middle of a large copy both
// end with Cancelled, leave an old destination as it was and remove the
// working file.
TEST(CreateArchive, CancelRemovesTheWorkingFileAndKeepsTheOldArchive) {
  TempDir dir;
  // The 24 MiB of random data put the 4 MiB cancel threshold well inside the copy.
  test::write_bytes(dir / "big.bin", test::random_bytes(24 << 20));
  for (ArchiveFormat f : {ArchiveFormat::Tar, ArchiveFormat::TarZst, ArchiveFormat::Gz, ArchiveFormat::SevenZ}) {
    for (bool midway : {false, true}) {
      SCOPED_TRACE(std::string(format_name(f)) + (midway ? " midway" : " at once"));
      fs::path dest = dir / "out.arc";
      // dest is rewritten with "old" in every iteration, so each case starts from the same
      // existing archive.
      test::write_text(dest, "old");
      auto progress = new_progress();
      // Midway cases set a threshold on done. The others raise cancel before the call, so no entry
      // is started.
      if (midway) {
        progress->cancel_at_done = 4u << 20;
      } else {
        progress->cancel = true;
      }
      auto r = create_archive({dir / "big.bin"}, dest, opts(f, 1), progress);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), ArchiveError::cancelled());
      // done stays below the full size, so the copy stopped early instead of finishing and only
      // then reporting a cancel.
      EXPECT_LT(progress->done.load(), 24u << 20);
      EXPECT_EQ(test::read_text(dest), "old");
      EXPECT_FALSE(fs::exists(working_path(dest)));
    }
  }
}

// A cancel raised as the last source byte is read, while the multi-threaded
// coders still hold the data (7z in several pieces, xz and Zstandard with
// several workers): the job ends with Cancelled, no archive and no working
// file, and no worker thread outlives the call.
TEST(CreateArchive, CancelAfterTheLastByteStopsEveryCoder) {
  TempDir dir;
  const std::uint64_t size = 66u << 20;  // two pieces of 64 MiB at level 9
  test::write_bytes(dir / "big.bin", test::random_bytes(size, 5));
  struct Case {
    ArchiveFormat format;
    std::uint32_t level;
  };
  const Case cases[] = {{ArchiveFormat::SevenZ, 1}, {ArchiveFormat::SevenZ, 5}, {ArchiveFormat::SevenZ, 9},
                        {ArchiveFormat::Xz, 5},     {ArchiveFormat::Zst, 5},    {ArchiveFormat::TarXz, 5},
                        {ArchiveFormat::TarZst, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(format_name(c.format)) + " level " + std::to_string(c.level));
    // Threads are counted before each case, so the last check can show that every coder thread
    // started by the call has been joined.
    const std::size_t threads_before = test::thread_count();
    fs::path dest = dir / "out.arc";
    auto progress = new_progress();
    // The threshold equals the file size, so the cancel arrives only after every source byte has
    // been counted, as the done check confirms.
    progress->cancel_at_done = size;
    CompressOptions o = opts(c.format, c.level);
    o.threads = 4;
    auto r = create_archive({dir / "big.bin"}, dest, o, progress);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ArchiveError::cancelled());
    EXPECT_EQ(progress->done.load(), size);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(working_path(dest)));
    EXPECT_EQ(test::thread_count(), threads_before);
  }
}

TEST(CreateArchive, FailedRenameLeavesTheWorkingFile) {
  TempDir dir;
  test::write_text(dir / "f.txt", "x");
  // A non-empty folder stands where the archive should go, so the final rename fails. Unlike the
  // other failures, this one keeps the working file dest.tar.partial.
  test::write_text(dir / "dest.tar/occupied", "a folder stands at the destination");
  auto r = create_archive({dir / "f.txt"}, dir / "dest.tar", opts(ArchiveFormat::Tar), new_progress());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ArchiveErrorKind::Io);
  EXPECT_TRUE(fs::exists(dir / "dest.tar.partial"));
}

// A source that the walk sees but that cannot be opened for its data fails
// the operation and removes the working file. Root opens everything, so the
// creation runs as another user for a moment.
TEST(CreateArchive, UnreadableSourceDeletesTheWorkingFile) {
  TempDir dir;
  // Open permissions on the temporary folder, on d and on out let the other user walk the tree and
  // write the working file; only secret.bin stays closed.
  fs::permissions(dir.path(), fs::perms::all);
  test::write_text(dir / "d/a.txt", "a");
  test::write_text(dir / "d/secret.bin", "no access");
  fs::permissions(dir / "d", fs::perms::all);
  fs::permissions(dir / "d/secret.bin", fs::perms::none);
  fs::create_directories(dir / "out");
  fs::permissions(dir / "out", fs::perms::all);
  for (ArchiveFormat f : {ArchiveFormat::Tar, ArchiveFormat::TarXz, ArchiveFormat::Zst}) {
    SCOPED_TRACE(std::string(format_name(f)));
    std::vector<fs::path> sources = {dir / "d"};
    // Single-file formats such as zst need exactly one file, so they get secret.bin directly
    // instead of the folder.
    if (is_single_file(f)) sources = {dir / "d/secret.bin"};
    fs::path dest = dir / "out/x.arc";
    // As root, the effective user is switched to a non-root id just for the call. It is switched
    // back before the result is checked, so a failed check does not leave the process running as
    // that user.
    bool as_root = ::geteuid() == 0;
    if (as_root) {
      ASSERT_EQ(::seteuid(65534), 0);
    }
    auto r = create_archive(sources, dest, opts(f), new_progress());
    if (as_root) {
      ASSERT_EQ(::seteuid(0), 0);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ArchiveError::io("Permission denied (os error 13)"));
    // Both the working file and the destination must be absent after the failure.
    EXPECT_FALSE(fs::exists(working_path(dest)));
    EXPECT_FALSE(fs::exists(dest));
  }
}

}  // namespace
}  // namespace hz
