// Archives we create, checked by the real tools and read back by our own
// readers.
#include <gtest/gtest.h>

#include <map>

#include "interop_names.h"
#include "io/file.h"
#include "streams/format_decoder.h"
#include "tar/tar_reader.h"
#include "tree_fixture.h"
#include "write/create_archive.h"
#include "zip/zip_reader.h"

namespace hz {
namespace {

// ---- ZIP ----------------------------------------------------------------

Contents read_zip_back(const fs::path& path, std::optional<std::string> password) {
  // Collects name -> bytes for every file entry so the result can be compared with the tree;
  // folders are skipped, and if the archive cannot be opened the empty map is returned after the
  // failure is recorded.
  Contents c;
  auto file = FileReader::open(path);
  EXPECT_TRUE(file);
  auto archive = zip::ZipArchive::open(**file);
  EXPECT_TRUE(archive);
  if (!archive) return c;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    if (archive->entry(i).is_dir()) continue;
    auto data = archive->open_entry(i, password);
    // A failed open or read still records the name, with whatever bytes were read, so the
    // comparison with the tree points at the broken entry.
    EXPECT_TRUE(data);
    std::vector<std::uint8_t> bytes;
    if (data) {
      EXPECT_TRUE(read_to_end(**data, bytes));
    }
    c[archive->entry(i).name] = std::move(bytes);
  }
  return c;
}

// Four cases cross deflate or Zstandard with AES or no password; our reader and 7zz check every
// case, while unzip and bsdtar are run only on the cases they can read.
TEST(CreateInterop, Zip) {
  struct Case {
    const char* what;
    bool zstd;
    std::optional<std::string> password;
  };
  const Case cases[] = {
      {"deflate", false, std::nullopt},
      {"deflate, AES", false, "s3cret pw"},
      {"zstd", true, std::nullopt},
      {"zstd, AES", true, "s3cret pw"},
  };
  TempDir dir;
  auto tree = make_tree(dir / "tree");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dest = dir / "t.zip";
    auto o = options(ArchiveFormat::Zip, c.password);
    o.zip_zstd = c.zstd;
    ASSERT_TRUE(create_archive({dir / "tree"}, dest, o, new_progress()));
    EXPECT_EQ(read_zip_back(dest, c.password), tree);
    // Quoted as one word since the password holds a space; empty for unencrypted cases.
    std::string pw = c.password ? " " + sh_quote("-p" + *c.password) : "";
    auto t = run("7zz t" + pw + " " + sh_quote(dest.string()));
    EXPECT_EQ(t.status, 0) << t.output;
    if (!c.password && !c.zstd) {
      // Info-ZIP knows neither AES nor Zstandard.
      auto u = run("unzip -t " + sh_quote(dest.string()));
      EXPECT_EQ(u.status, 0) << u.output;
      // Emptied first so leftovers from an earlier case cannot pass the tree check.
      fs::remove_all(dir / "out");
      auto x = run("unzip -q " + sh_quote(dest.string()) + " -d " + sh_quote((dir / "out").string()));
      ASSERT_EQ(x.status, 0) << x.output;
      expect_extracted_tree(dir / "out", tree);
    }
    // bsdtar also reads Zstandard entries, so it is run on both unencrypted cases.
    if (!c.password) {
      fs::remove_all(dir / "out");
      fs::create_directories(dir / "out");
      auto x = run("bsdtar -xf " + sh_quote(dest.string()) + " -C " + sh_quote((dir / "out").string()));
      ASSERT_EQ(x.status, 0) << x.output;
      expect_extracted_tree(dir / "out", tree);
    }
    fs::remove(dest);
  }
}

// ---- tar family and single files -----------------------------------------

struct StreamTool {
  ArchiveFormat format;
  const char* tester;  // the compressor's own integrity test, or none
};

// Plain tar has no compressor of its own, so its tester is nullptr and that step is skipped.
const StreamTool kTarFormats[] = {
    {ArchiveFormat::Tar, nullptr},         {ArchiveFormat::TarGz, "gzip -t"},   {ArchiveFormat::TarXz, "xz -t"},
    {ArchiveFormat::TarZst, "zstd -q -t"}, {ArchiveFormat::TarBz2, "bzip2 -t"},
};

// Same as read_zip_back but through the stream decoder for f: entry paths are kept exactly as
// stored, folders are skipped, and reading stops at the first error or at the end (a null entry).
Contents read_tar_back(const fs::path& path, ArchiveFormat f) {
  Contents c;
  auto file = FileReader::open(path);
  EXPECT_TRUE(file);
  auto dec = streams::open_stream_decoder(f, std::move(*file));
  EXPECT_TRUE(dec);
  TarReader tar(std::move(*dec));
  for (;;) {
    auto e = tar.next();
    EXPECT_TRUE(e);
    if (!e || !*e) break;
    if ((*e)->kind == TarEntryKind::Directory) continue;
    std::string name = (*e)->path;
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(read_to_end(tar, bytes));
    c[name] = std::move(bytes);
  }
  return c;
}

// For each tar format: the compressor's own test where there is one, extraction by bsdtar, a
// listing check, and a read-back through our decoder and TarReader.
TEST(CreateInterop, TarFamily) {
  TempDir dir;
  auto tree = make_tree(dir / "tree");
  for (const auto& t : kTarFormats) {
    SCOPED_TRACE(std::string(format_name(t.format)));
    fs::path dest = dir / ("t." + std::string(format_extension(t.format)));
    ASSERT_TRUE(create_archive({dir / "tree"}, dest, options(t.format), new_progress()));
    if (t.tester) {
      auto r = run(std::string(t.tester) + " " + sh_quote(dest.string()));
      EXPECT_EQ(r.status, 0) << r.output;
    }
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    auto x = run("bsdtar -xf " + sh_quote(dest.string()) + " -C " + sh_quote((dir / "out").string()));
    ASSERT_EQ(x.status, 0) << x.output;
    expect_extracted_tree(dir / "out", tree);
    auto listing = run("bsdtar -tvf " + sh_quote(dest.string()));
    // At least one folder must be listed with mode 0755.
    EXPECT_NE(listing.output.find("drwxr-xr-x"), std::string::npos) << listing.output;
    EXPECT_EQ(read_tar_back(dest, t.format), tree);
  }
}

// A 300000-byte text file goes through each single-file compressor; the tool's test, the tool's
// decompressor and our own decoder must each accept it and give back the same bytes.
TEST(CreateInterop, SingleFiles) {
  const struct {
    ArchiveFormat format;
    const char* tester;
    const char* decompress;
  } cases[] = {
      {ArchiveFormat::Gz, "gzip -t", "gzip -dc"},
      {ArchiveFormat::Xz, "xz -t", "xz -dc"},
      {ArchiveFormat::Zst, "zstd -q -t", "zstd -q -dc"},
      {ArchiveFormat::Bz2, "bzip2 -t", "bzip2 -dc"},
  };
  TempDir dir;
  auto data = test::text_bytes(300000, 9);
  test::write_bytes(dir / "notes.txt", data);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(format_name(c.format)));
    // The name is the input's name with the format's extension added, e.g. notes.txt.gz for Gz.
    fs::path dest = dir / ("notes.txt." + std::string(format_extension(c.format)));
    ASSERT_TRUE(create_archive({dir / "notes.txt"}, dest, options(c.format), new_progress()));
    auto t = run(std::string(c.tester) + " " + sh_quote(dest.string()));
    EXPECT_EQ(t.status, 0) << t.output;
    auto d =
        run(std::string(c.decompress) + " " + sh_quote(dest.string()) + " > " + sh_quote((dir / "back.txt").string()));
    ASSERT_EQ(d.status, 0) << d.output;
    EXPECT_EQ(test::read_bytes(dir / "back.txt"), data);
    auto file = FileReader::open(dest);
    ASSERT_TRUE(file);
    auto dec = streams::open_stream_decoder(c.format, std::move(*file));
    ASSERT_TRUE(dec);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(read_to_end(**dec, back));
    EXPECT_EQ(back, data);
  }
}

}  // namespace
}  // namespace hz
