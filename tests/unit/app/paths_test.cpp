/*
 * Tests the path helpers used for extraction. archive_base_name strips archive and split-part
 * extensions, and parent_text, file_name_text and join_text work on path text. unique_path and
 * salvage_folder pick unused names on disk. destinations_for combines these with an archive
 * listing to offer here, folder and smart targets. Disk-based tests make a TempDir and create
 * entries in it to occupy names.
 */
#include "commands/paths.h"

#include <gtest/gtest.h>

#include "commands/job_bodies.h"
#include "commands/query.h"
#include "test_support.h"

namespace hz::app {
namespace {

using test::TempDir;

TEST(Paths, ArchiveBaseName) {
  // A double extension such as .tar.gz or .tar.zst is removed whole, in any letter case. A part
  // number goes together with a .7z or .zip before it, but a .tar before it stays. Otherwise only
  // the last extension goes. Paths with no usable file name give "Extracted", while "/d/.zip"
  // gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"/in/Backup.TAR.GZ", "Backup"},
      {"photos.7z.001", "photos"},
      {"data.zip.001", "data"},
      {"data.tar.001", "data.tar"},
      {"x.tgz", "x"},
      {"notes", "notes"},
      {".profile", ".profile"},
      {"a.b.c", "a.b"},
      {"/", "Extracted"},
      {"", "Extracted"},
      {"d/..", "Extracted"},
      {"/d/x.Tar.Zst/", "x"},
      {"/d/.zip", ""},
      {"a.", "a"},
      {"part.001", "part"},
  };
  for (const auto& [path, base] : cases) EXPECT_EQ(archive_base_name(path), base) << path;
}

TEST(Paths, ParentAndFileName) {
  EXPECT_EQ(parent_text("/d/a.zip"), "/d");
  EXPECT_EQ(parent_text("/a.zip"), "/");
  EXPECT_EQ(parent_text("a.zip"), "");
  EXPECT_EQ(parent_text("/d/sub/"), "/d");
  // The root and the empty text have no parent at all, unlike "a.zip", whose parent is present but
  // empty.
  EXPECT_FALSE(parent_text("/"));
  EXPECT_FALSE(parent_text(""));
  EXPECT_EQ(file_name_text("/d/sub/"), "sub");
  EXPECT_FALSE(file_name_text("/d/.."));
  EXPECT_EQ(join_text("", "x"), "x");
  EXPECT_EQ(join_text("/", "x"), "/x");
  EXPECT_EQ(join_text("/d", "x"), "/d/x");
}

TEST(Paths, UniquePathNumbersTheWholeName) {
  TempDir dir;
  std::string out = (dir / "out").string();
  EXPECT_EQ(unique_path(out), out);
  for (const char* taken : {"out", "out (2)", "out (3)"}) test::write_text(dir / taken, "x");
  EXPECT_EQ(unique_path(out), out + " (4)");
  std::string xz = (dir / "report.txt.xz").string();
  test::write_text(xz, "x");
  EXPECT_EQ(unique_path(xz), xz + " (2)");
  // A dangling link counts as nothing there, since links are followed.
  std::filesystem::create_symlink(dir / "missing", dir / "link");
  EXPECT_EQ(unique_path((dir / "link").string()), (dir / "link").string());
}

// Only the path and the directory flag are set; the other numbers are zero.
Listing listing_of(std::vector<std::pair<std::string, bool>> entries) {
  Listing l;
  for (auto& [path, is_dir] : entries) l.entries.push_back({path, 0, 0, is_dir, false});
  return l;
}

TEST(Paths, SmartDestinations) {
  TempDir dir;
  std::string archive = (dir / "pack.zip").string();
  std::string here = dir.path().string();
  std::string named = here + "/pack";
  std::filesystem::create_directory(named);  // the plain name is taken
  struct Case {
    Listing listing;
    std::string folder;
    std::string smart;
  };
  // folder is the base name beside the archive, made unique unless the archive holds a single
  // top-level folder. smart is here for one top-level folder, one file or an empty listing;
  // otherwise it is the folder. Two entries both named a.txt count as two files, so smart goes to
  // the folder.
  const Case cases[] = {
      // One top-level folder: folder is the name even though it exists.
      {listing_of({{"docs/a.txt", false}, {"docs/b.txt", false}}), named, here},
      {listing_of({{"docs", true}}), named, here},
      // One loose file: spread, but smart stays here.
      {listing_of({{"a.txt", false}}), named + " (2)", here},
      {listing_of({{"a.txt", false}, {"a.txt", false}}), named + " (2)", named + " (2)"},
      {listing_of({{"a.txt", false}, {"b.txt", false}}), named + " (2)", named + " (2)"},
      {listing_of({{"a/x", false}, {"b/y", false}}), named + " (2)", named + " (2)"},
      {listing_of({}), named + " (2)", here},
      // Absolute names give no top-level name.
      {listing_of({{"/x", false}, {"/y", false}}), named + " (2)", named + " (2)"},
  };
  for (const auto& c : cases) {
    Destinations d = destinations_for(archive, c.listing);
    EXPECT_EQ(d.here, here);
    EXPECT_EQ(d.folder, c.folder);
    EXPECT_EQ(d.smart, c.smart);
  }
  // Keys come out in sorted order, not in the order the fields are given.
  EXPECT_EQ(to_text(destinations_json({"h", "f", "s"})), R"({"folder":"f","here":"h","smart":"s"})");
}

TEST(Paths, BareNameAndRootDestinations) {
  // A bare archive name has an empty here, and folder is just the base name, not made unique
  // against the disk.
  Destinations bare = destinations_for("no-such-archive-here.zip", listing_of({{"a", false}, {"b", false}}));
  EXPECT_EQ(bare.here, "");
  EXPECT_EQ(bare.folder, "no-such-archive-here");
  // The root has no usable name, so here becomes "." and folder falls back to Extracted under it.
  Destinations root = destinations_for("/", listing_of({{"d/a", false}}));
  EXPECT_EQ(root.here, ".");
  EXPECT_EQ(root.folder, "./Extracted");
}

TEST(Paths, SalvageFolderAndPartSizes) {
  TempDir dir;
  std::string archive = (dir / "old.7z").string();
  EXPECT_EQ(salvage_folder(archive), (dir / "old (recovered)").string());
  std::filesystem::create_directory(dir / "old (recovered)");
  EXPECT_EQ(salvage_folder(archive), (dir / "old (recovered) (2)").string());
  // With no folder in the path, the result carries no folder either.
  EXPECT_EQ(salvage_folder("nowhere-else.tar.gz"), "nowhere-else (recovered)");
  // mib_to_bytes shifts by 20 bits and saturates at UINT64_MAX once the shift would overflow.
  EXPECT_EQ(mib_to_bytes(0), 0u);
  EXPECT_EQ(mib_to_bytes(3), 3u << 20);
  EXPECT_EQ(mib_to_bytes(UINT64_MAX >> 20), (UINT64_MAX >> 20) << 20);
  EXPECT_EQ(mib_to_bytes((UINT64_MAX >> 20) + 1), UINT64_MAX);  // held, not wrapped to 0
}

}  // namespace
}  // namespace hz::app
