// Archives written by zip and 7zz, read back by our reader.
#include <gtest/gtest.h>

#include <map>

#include "io/file.h"
#include "test_support.h"
#include "zip/zip_reader.h"

namespace hz::zip {
namespace {

using namespace hz::test;

// A small tree: compressible text, incompressible bytes, an empty file and a
// nested folder.
std::map<std::string, std::vector<std::uint8_t>> make_tree(const fs::path& root) {
  // The keys double as the paths written under the root and as the entry names that expect_files
  // looks up, since each archive below is built from inside that root with "." as the source.
  std::map<std::string, std::vector<std::uint8_t>> files = {
      {"text.txt", text_bytes(300000, 3)},
      {"random.bin", random_bytes(70000, 4)},
      {"empty.txt", {}},
      {"sub/deeper/note.txt", text_bytes(1000, 5)},
  };
  for (auto& [name, data] : files) {
    // For "sub/deeper/note.txt" this makes root/sub/deeper before the file is written; for the
    // top-level names the parent is the root itself.
    fs::create_directories((root / name).parent_path());
    write_bytes(root / name, data);
  }
  return files;
}

// What read_all gathers from one archive: the decompressed bytes of each file entry keyed by its
// name, the names of folder entries, and the method of each file entry in entry order.
struct ReadBack {
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<std::string> dirs;
  std::vector<std::uint16_t> methods;
};

// Walks the entries in index order: folder entries only add their names, and file entries add
// their method and are then opened with `password` and read to the end. Failures are reported with
// EXPECT so the remaining entries are still read. An archive that fails to open yields an empty
// ReadBack, which expect_files then rejects on its count.
ReadBack read_all(const fs::path& archive, std::optional<std::string> password = std::nullopt) {
  auto file = FileReader::open(archive);
  EXPECT_TRUE(file) << archive;
  ReadBack out;
  auto zip = ZipArchive::open(**file);
  EXPECT_TRUE(zip) << zip.error().text();
  if (!zip) return out;
  for (std::size_t i = 0; i < zip->size(); ++i) {
    const ZipEntry& e = zip->entry(i);
    if (e.is_dir()) {
      out.dirs.push_back(e.name);
      continue;
    }
    // Taken before the entry is opened, so an entry that fails to open still has its method
    // listed.
    out.methods.push_back(e.method());
    auto data = zip->open_entry(i, password);
    EXPECT_TRUE(data) << e.name << ": " << data.error().text();
    // An entry that cannot be opened is left out of files, so expect_files fails on the count.
    if (!data) continue;
    std::vector<std::uint8_t> bytes;
    auto n = read_to_end(**data, bytes);
    EXPECT_TRUE(n) << e.name << ": " << n.error().text();
    // Kept even when read_to_end failed, so the bytes handed out before the failure are what gets
    // compared.
    out.files[e.name] = bytes;
  }
  return out;
}

// The count is checked first, so an extra entry fails even when every wanted name is present. The
// ASSERTs here end only this helper, not the calling test.
void expect_files(const ReadBack& got, const std::map<std::string, std::vector<std::uint8_t>>& want) {
  ASSERT_EQ(got.files.size(), want.size());
  for (auto& [name, data] : want) {
    auto it = got.files.find(name);
    ASSERT_NE(it, got.files.end()) << name;
    EXPECT_EQ(it->second, data) << name;
  }
}

class ZipReadInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, so no test runs without both tools.
    if (!have_tool("zip") || !have_tool("7zz")) GTEST_SKIP() << "zip or 7zz missing";
    fs::create_directories(tmp / "in");
    files = make_tree(tmp / "in");
  }
  std::string in_dir() const { return sh_quote((tmp / "in").string()); }
  fs::path out(const std::string& name) const { return tmp / name; }
  void sh(const std::string& cmd) {
    auto r = run(cmd);
    ASSERT_EQ(r.status, 0) << cmd << "\n" << r.output;
  }
  TempDir tmp;
  std::map<std::string, std::vector<std::uint8_t>> files;
};

// "-r ." also stores folder entries such as "sub/", which read_all sorts into dirs rather than
// files.
TEST_F(ZipReadInterop, InfoZipPlainWithFolders) {
  sh("cd " + in_dir() + " && zip -q -r " + sh_quote(out("a.zip").string()) + " .");
  auto got = read_all(out("a.zip"));
  expect_files(got, files);
  EXPECT_FALSE(got.dirs.empty());
}

TEST_F(ZipReadInterop, InfoZipTraditionalEncryption) {
  sh("cd " + in_dir() + " && zip -q -r -P secret " + sh_quote(out("a.zip").string()) + " .");
  expect_files(read_all(out("a.zip"), "secret"), files);

  auto file = FileReader::open(out("a.zip"));
  auto zip = ZipArchive::open(**file);
  ASSERT_TRUE(zip);
  // Dereferenced without a check: the entry must exist, since the tree always has "text.txt".
  auto i = *zip->index_of("text.txt");
  EXPECT_TRUE(zip->entry(i).encrypted());
  auto none = zip->open_entry(i);
  ASSERT_FALSE(none);
  // Without a password, the encrypted entry is refused when it is opened, before any data is read.
  EXPECT_EQ(none.error().text(), "unsupported Zip archive: Password required to decrypt file");
  auto wrong = zip->open_entry(i, "wrong password");
  // The check byte rejects about 255 of 256 wrong passwords; the rest fail
  // their CRC.
  if (!wrong) {
    EXPECT_EQ(wrong.error().text(), "provided password is incorrect");
  } else {
    std::vector<std::uint8_t> sink;
    EXPECT_FALSE(read_to_end(**wrong, sink));
  }
}

TEST_F(ZipReadInterop, InfoZipFromPipeUsesDataDescriptors) {
  // zip reading standard input cannot seek back, so it writes data
  // descriptors; with -P the check byte comes from the time.
  write_bytes(out("piped.bin"), files["text.txt"]);
  sh("cat " + sh_quote(out("piped.bin").string()) + " | zip -q " + sh_quote(out("p.zip").string()) + " -");
  sh("cat " + sh_quote(out("piped.bin").string()) + " | zip -q -P pw " + sh_quote(out("pe.zip").string()) + " -");
  // p.zip is given an empty password. The test expects its unencrypted entry to read back
  // regardless.
  for (auto [name, pw] : {std::pair<const char*, const char*>{"p.zip", ""}, {"pe.zip", "pw"}}) {
    auto got = read_all(out(name), std::string(pw));
    // Only the content is compared, because the name zip gives to piped input is not checked.
    ASSERT_EQ(got.files.size(), 1u) << name;
    EXPECT_EQ(got.files.begin()->second, files["text.txt"]) << name;
  }
}

TEST_F(ZipReadInterop, InfoZipForcedZip64) {
  sh("cd " + in_dir() + " && zip -q -r -fz " + sh_quote(out("a.zip").string()) + " .");
  expect_files(read_all(out("a.zip")), files);
}

TEST_F(ZipReadInterop, PrefixBeforeTheArchive) {
  // A program in front of the archive, as in a self-extracting file; with
  // ZIP64 records too, whose stated offsets are then short by the prefix.
  for (std::string flags : {"", "-fz"}) {
    SCOPED_TRACE(flags);
    sh("cd " + in_dir() + " && zip -q -r " + flags + " " + sh_quote(out("a" + flags + ".zip").string()) + " .");
    auto zip = read_bytes(out("a" + flags + ".zip"));
    // A fixed seed gives the same 5000-byte prefix in both passes.
    auto sfx = random_bytes(5000, 9);
    sfx.insert(sfx.end(), zip.begin(), zip.end());
    write_bytes(out("sfx.exe"), sfx);
    expect_files(read_all(out("sfx.exe")), files);
  }
}

TEST_F(ZipReadInterop, SevenZipMethods) {
  // Each 7zz method name is paired with the method id that its file entries should carry in their
  // headers.
  const std::pair<const char*, std::uint16_t> methods[] = {
      {"Copy", 0}, {"Deflate", 8}, {"Deflate64", 9}, {"BZip2", 12}, {"LZMA", 14}, {"XZ", 95}, {"Zstd", 93}};
  for (auto [method, id] : methods) {
    SCOPED_TRACE(method);
    std::string archive = out(std::string(method) + ".zip").string();
    auto r = run("cd " + in_dir() + " && 7zz a -tzip -mm=" + method + " " + sh_quote(archive) + " . >/dev/null");
    if (r.status != 0) {
      // This 7zz does not offer the method for ZIP.
      EXPECT_TRUE(id == 95 || id == 93) << r.output;
      continue;
    }
    auto got = read_all(archive);
    expect_files(got, files);
    // Stored (0) is also allowed, since 7zz may store an entry such as empty.txt uncompressed
    // instead of using the requested method.
    for (auto m : got.methods) EXPECT_TRUE(m == id || m == 0) << m;
  }
}

TEST_F(ZipReadInterop, SevenZipEncryption) {
  for (const char* em : {"AES128", "AES192", "AES256", "ZipCrypto"}) {
    SCOPED_TRACE(em);
    std::string archive = out(std::string(em) + ".zip").string();
    sh("cd " + in_dir() + " && 7zz a -tzip -pSecret1 -mem=" + em + " " + sh_quote(archive) + " . >/dev/null");
    expect_files(read_all(archive, "Secret1"), files);

    auto file = FileReader::open(archive);
    auto zip = ZipArchive::open(**file);
    ASSERT_TRUE(zip);
    auto i = *zip->index_of("text.txt");
    auto wrong = zip->open_entry(i, "not it");
    // A wrong password that slips past the check is not failed here. Only the message is checked
    // when the open itself refuses.
    if (!wrong) {
      EXPECT_EQ(wrong.error().text(), "provided password is incorrect");
    }
  }
}

TEST_F(ZipReadInterop, Cp437NameFromInfoZip) {
  // A file name that is not UTF-8 is stored as its bytes, without the UTF-8
  // flag; 0x82 is "é" in code page 437.
  fs::create_directories(tmp / "cp");
  write_bytes(tmp / "cp" / "caf\x82.txt", text_bytes(10));
  sh("cd " + sh_quote((tmp / "cp").string()) + " && zip -q " + sh_quote(out("cp.zip").string()) + " *");
  auto file = FileReader::open(out("cp.zip"));
  auto zip = ZipArchive::open(**file);
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->size(), 1u);
  // raw_name keeps the header bytes exactly as stored, including the single 0x82.
  EXPECT_EQ(zip->entry(0).raw_name, (std::vector<std::uint8_t>{'c', 'a', 'f', 0x82, '.', 't', 'x', 't'}));
  // name holds those bytes decoded from code page 437 to UTF-8, with 0x82 becoming "é" (C3 A9).
  EXPECT_EQ(zip->entry(0).name, "caf\xC3\xA9.txt");
}

}  // namespace
}  // namespace hz::zip
