// Archives made to hurt: names with NUL bytes, tar special files, ZIP
// entries whose sizes lie or whose data overlap, damage at the very end of a
// compressed tar.
#include <gtest/gtest.h>

#include <algorithm>

#include "read/read.h"
#include "test_support.h"

namespace hz {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::sh_quote;
using test::TempDir;

void python(const std::string& script) {
  auto r = run("python3 -c " + sh_quote(script));
  ASSERT_EQ(r.status, 0) << r.output;
}

// Every regular file under dir, by its path relative to dir, with its text.
std::vector<std::pair<std::string, std::string>> files_under(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.emplace_back(fs::relative(e.path(), dir).string(), test::read_text(e.path()));
  std::sort(out.begin(), out.end());
  return out;
}

// notes.txt ("keep"), then "\0evil.txt" and "notes.txt\0.png" (each "pwned").
// Python cuts names at NUL, so the archive is written with stand-ins of the
// same length and the NUL is put into the name bytes afterwards.
void write_nul_zip(const fs::path& archive) {
  python(
      "import zipfile\n"
      "p=" +
      sh_quote(archive.string()) +
      "\n"
      "z=zipfile.ZipFile(p,'w')\n"
      "z.writestr('notes.txt',b'keep')\n"
      "z.writestr('Xevil.txt',b'pwned')\n"
      "z.writestr('notes.txtX.png',b'pwned')\n"
      "z.close()\n"
      "b=open(p,'rb').read()\n"
      "b=b.replace(b'Xevil.txt',b'\\x00evil.txt').replace(b'notes.txtX.png',b'notes.txt\\x00.png')\n"
      "open(p,'wb').write(b)\n");
}

// A 7z holding one entry named "\0notes.txt" (7z names end at a NUL, so it
// reads as the empty name). The header is left uncompressed so that the
// name can be changed in place; both header CRCs are then made good again.
void write_nul_7z(const fs::path& dir, const fs::path& archive) {
  test::write_text(dir / "Xnotes.txt", "pwned");
  auto r = run("cd " + sh_quote(dir.string()) + " && 7zz a -bd -mhc=off " + sh_quote(archive.string()) +
               " Xnotes.txt >/dev/null");
  ASSERT_EQ(r.status, 0) << r.output;
  python(
      "import zlib,struct\n"
      "p=" +
      sh_quote(archive.string()) +
      "\n"
      "b=bytearray(open(p,'rb').read())\n"
      "i=b.find('Xnotes.txt'.encode('utf-16-le')); assert i>0\n"
      "b[i]=0\n"
      "off,size=struct.unpack_from('<QQ',b,12)\n"
      "struct.pack_into('<I',b,28,zlib.crc32(b[32+off:32+off+size]))\n"
      "struct.pack_into('<I',b,8,zlib.crc32(b[12:32]))\n"
      "open(p,'wb').write(b)\n");
}

// A tar (pax) holding notes.txt ("keep") and an entry whose ustar name
// begins with NUL.
void write_nul_tar(const fs::path& archive) {
  python(
      "import tarfile,io\n"
      "t=tarfile.open(" +
      sh_quote(archive.string()) +
      ",'w',format=tarfile.PAX_FORMAT)\n"
      "i=tarfile.TarInfo('notes.txt'); i.size=4; t.addfile(i, io.BytesIO(b'keep'))\n"
      "i=tarfile.TarInfo('\\x00evil.txt'); i.size=5; t.addfile(i, io.BytesIO(b'pwned'))\n"
      "t.close()\n");
}

// A name holding NUL is refused like any other unsafe name: the system would
// cut it short, so "\0evil.txt" would be the destination folder itself (with
// rename, a search for a free name that never ends) and "notes.txt\0.png"
// would be notes.txt.
TEST(ReadHostileNames, NulInANameIsRefusedInEveryFormat) {
  TempDir t;
  write_nul_zip(t / "nul.zip");
  write_nul_7z(t / "src7", t / "nul.7z");
  write_nul_tar(t / "nul.tar");
  const std::vector<std::pair<std::string, std::string>> keep_only = {{"notes.txt", "keep"}};
  const std::vector<std::pair<std::string, std::string>> nothing = {};
  struct Case {
    std::string archive;
    const std::vector<std::pair<std::string, std::string>>& want;
  };
  const Case cases[] = {{"nul.zip", keep_only}, {"nul.7z", nothing}, {"nul.tar", keep_only}};
  int n = 0;
  for (const auto& c : cases) {
    for (OverwritePolicy policy : {OverwritePolicy::Replace, OverwritePolicy::Rename, OverwritePolicy::Skip}) {
      for (bool keep_going : {false, true}) {
        SCOPED_TRACE(c.archive + " policy " + std::to_string(int(policy)) + (keep_going ? " keep_going" : ""));
        fs::path dest = t / ("out" + std::to_string(n++));
        ExtractOptions o;
        o.overwrite = policy;
        o.keep_going = keep_going;
        auto r = extract_archive(t / c.archive, dest, o, new_progress());
        ASSERT_TRUE(r) << error_message(r.error());
        EXPECT_TRUE(r->empty());
        EXPECT_EQ(files_under(dest), c.want);
      }
    }
  }
}

// pzstd puts a skippable frame in front of its Zstandard frames: the file is
// a zst like any other.
TEST(ReadStreams, PzstdFileReadsAsZst) {
  if (!test::have_tool("pzstd")) GTEST_SKIP() << "pzstd is not installed";
  TempDir t;
  auto text = test::text_bytes(50000);
  test::write_bytes(t / "notes", text);
  fs::path archive = t / "notes.zst";
  auto r = run("pzstd -q -f -p 2 " + sh_quote((t / "notes").string()) + " -o " + sh_quote(archive.string()));
  ASSERT_EQ(r.status, 0) << r.output;
  auto listing = list_contents(archive, std::nullopt);
  ASSERT_TRUE(listing) << error_message(listing.error());
  EXPECT_EQ(listing->format, ArchiveFormat::Zst);
  EXPECT_EQ(*read_entry(archive, "notes", std::nullopt, 1u << 20), text);
  auto report = test_archive(archive, std::nullopt, new_progress());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ok, 1u);
  ASSERT_TRUE(extract_archive(archive, t / "out", ExtractOptions{}, new_progress()));
  EXPECT_EQ(test::read_bytes(t / "out" / "notes"), text);
}

}  // namespace
}  // namespace hz
