#include "write/name_suggestion.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace hz {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Each case lays out a small tree in a fresh folder "docs", then asks for a
// name; paths in the case are relative to the temporary folder.
TEST(SuggestArchivePath, Cases) {
  struct Case {
    const char* what;
    std::vector<std::string> files;    // made as files
    std::vector<std::string> folders;  // made as folders
    std::vector<std::string> sources;
    ArchiveFormat format;
    std::string expected;
  };
  const Case cases[] = {
      {"file stem",
       {"docs/report.final.docx"},
       {},
       {"docs/report.final.docx"},
       ArchiveFormat::Zip,
       "docs/report.final.zip"},
      {"taken name gets a number",
       {"docs/report.final.docx", "docs/report.final.zip"},
       {},
       {"docs/report.final.docx"},
       ArchiveFormat::Zip,
       "docs/report.final (2).zip"},
      {"a taken folder counts too and numbers go on",
       {"docs/report.docx", "docs/report (2).zip"},
       {"docs/report.zip"},
       {"docs/report.docx"},
       ArchiveFormat::Zip,
       "docs/report (3).zip"},
      {"folder keeps its whole name",
       {},
       {"docs/photos.2024"},
       {"docs/photos.2024"},
       ArchiveFormat::TarGz,
       "docs/photos.2024.tar.gz"},
      {"number goes before the whole extension",
       {"docs/photos.tar.gz"},
       {"docs/photos"},
       {"docs/photos"},
       ArchiveFormat::TarGz,
       "docs/photos (2).tar.gz"},
      {"folder given with a slash at its end",
       {},
       {"docs/photos"},
       {"docs/photos/"},
       ArchiveFormat::SevenZ,
       "docs/photos.7z"},
      {"several sources: the folder that holds the first",
       {"docs/a.txt", "other/b.txt"},
       {},
       {"docs/a.txt", "other/b.txt"},
       ArchiveFormat::SevenZ,
       "docs/docs.7z"},
      {"missing source is named as a file", {}, {"docs"}, {"docs/notes.txt"}, ArchiveFormat::Zip, "docs/notes.zip"},
      {"dot file stays whole", {"docs/.bashrc"}, {}, {"docs/.bashrc"}, ArchiveFormat::Xz, "docs/.bashrc.xz"},
      {"every extension", {"docs/x.bin"}, {}, {"docs/x.bin"}, ArchiveFormat::TarZst, "docs/x.tar.zst"},
      {"rar is only named", {"docs/x.bin"}, {}, {"docs/x.bin"}, ArchiveFormat::Rar, "docs/x.rar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& f : c.folders) fs::create_directories(dir / f);
    for (const auto& f : c.files) {
      fs::create_directories((dir / f).parent_path());
      test::write_text(dir / f, "x");
    }
    std::vector<fs::path> sources;
    for (const auto& s : c.sources) sources.push_back(dir.path().string() + "/" + s);
    EXPECT_EQ(suggest_archive_path(sources, c.format), (dir / c.expected).string());
  }
}

TEST(SuggestArchivePath, RootAndRelativeSources) {
  // Several files at the root: the root has no name.
  EXPECT_EQ(suggest_archive_path({"/no-such-a.txt", "/no-such-b.txt"}, ArchiveFormat::Zip), "/Archive.zip");
  // A bare name has no parent folder: the current folder is used.
  EXPECT_EQ(suggest_archive_path({"no-such-notes.txt"}, ArchiveFormat::Zip), "./no-such-notes.zip");
}

TEST(SuggestArchivePath, LinkToAFolderIsNamedAsAFolder) {
  TempDir dir;
  fs::create_directories(dir / "real.d");
  fs::create_directory_symlink(dir / "real.d", dir / "alias.v1");
  EXPECT_EQ(suggest_archive_path({dir / "alias.v1"}, ArchiveFormat::Zip), (dir / "alias.v1.zip").string());
  // A dangling link takes its name as a file does, and occupies its own name.
  fs::create_symlink(dir / "nowhere", dir / "gone.zip");
  test::write_text(dir / "gone.txt", "x");
  EXPECT_EQ(suggest_archive_path({dir / "gone.txt"}, ArchiveFormat::Zip), (dir / "gone (2).zip").string());
}

}  // namespace
}  // namespace hz
