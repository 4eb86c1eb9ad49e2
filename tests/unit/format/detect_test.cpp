#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "format.h"
#include "piece_reader.h"
#include "test_support.h"

namespace hz::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using F = ArchiveFormat;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Real fixtures, made once for the whole table from a tiny tree.
class Fixtures {
 public:
  Fixtures() {
    write_text(dir_ / "tree/hello.txt", "hello\n");
    write_bytes(dir_ / "tree/data.bin", random_bytes(3000, 7));
    sh("cd " + q(dir_ / "tree") + " && tar --format=ustar -cf ../t.tar hello.txt data.bin");
    sh("cd " + q(dir_ / "tree") + " && tar --format=v7 -cf ../v7.tar hello.txt data.bin");
    sh("cd " + q(dir_ / "tree") + " && zip -q -r ../z.zip hello.txt data.bin");
    tar = read_bytes(dir_ / "t.tar");
    v7_tar = read_bytes(dir_ / "v7.tar");
    zip = read_bytes(dir_ / "z.zip");
    text = text_bytes(2000, 9);
  }
  // `data` through the tool that compresses to `kind`.
  Bytes compress(F kind, const Bytes& data) {
    static const std::map<F, std::string> tools = {
        {F::Gz, "gzip -c -n"}, {F::Xz, "xz -c"}, {F::Zst, "zstd -c -q"}, {F::Bz2, "bzip2 -c"}};
    write_bytes(dir_ / "in", data);
    sh(tools.at(kind) + " < " + q(dir_ / "in") + " > " + q(dir_ / "out"));
    return read_bytes(dir_ / "out");
  }

  Bytes tar, v7_tar, zip, text;

 private:
  static std::string q(const fs::path& p) { return sh_quote(p.string()); }
  static void sh(const std::string& cmd) {
    auto r = run(cmd);
    ASSERT_EQ(r.status, 0) << cmd << "\n" << r.output;
  }
  TempDir dir_;
};

struct Case {
  std::string name;  // file name, folders allowed
  Bytes content;
  std::optional<F> want;
};

std::string show(const std::optional<F>& f) { return f ? std::string(format_name(*f)) : "(none)"; }

void check_table(const std::vector<Case>& cases) {
  TempDir dir;
  for (const auto& c : cases) {
    fs::path p = dir / c.name;
    write_bytes(p, c.content);
    auto got = detect_archive_format(p);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(show(*got), show(c.want)) << c.name;
    fs::remove(p);
  }
}

TEST(DetectArchiveFormat, SignaturesAndOrder) {
  for (const char* t : {"tar", "zip"})
    if (!have_tool(t)) GTEST_SKIP() << t << " is not installed";
  Fixtures fx;
  Bytes tar_behind_gzip_magic = fx.tar;  // "ustar" at 257 wins over a stream signature
  tar_behind_gzip_magic[0] = 0x1F;
  tar_behind_gzip_magic[1] = 0x8B;
  Bytes zip_with_ustar = fx.zip;  // a container signature wins over "ustar"
  zip_with_ustar.resize(600, 0);
  std::memcpy(zip_with_ustar.data() + 257, "ustar", 5);
  const std::vector<Case> cases = {
      {"empty.bin", {}, std::nullopt},
      {"one.bin", {0x1F}, std::nullopt},
      {"a.zip", fx.zip, F::Zip},
      {"a.dat", fx.zip, F::Zip},
      {"empty-archive", bytes_of(std::string("PK\x05\x06", 4) + std::string(18, '\0')), F::Zip},
      {"spanned", bytes_of(std::string("PK\x07\x08", 4)), F::Zip},
      {"short-7z", bytes_of("7z\xBC\xAF\x27"), std::nullopt},
      {"x.7z", bytes_of("7z\xBC\xAF\x27\x1C\x00\x04"), F::SevenZ},
      {"x.rar", bytes_of("Rar!\x1A\x07\x01\x00"), F::Rar},
      {"t.tar", fx.tar, F::Tar},
      {"t.bin", fx.tar, F::Tar},
      {"old.tar", fx.v7_tar, std::nullopt},
      {"odd", tar_behind_gzip_magic, F::Tar},
      {"zip-ustar", zip_with_ustar, F::Zip},
      {"magic.gz", {0x1F, 0x8B}, F::Gz},
      {"magic.tar.gz", {0x1F, 0x8B}, F::TarGz},
      {"frame", {0x28, 0xB5, 0x2F, 0xFD}, F::Zst},
      {"bzh", bytes_of("BZh"), F::Bz2},
      {"BZH.TBZ2", bytes_of("BZh"), F::TarBz2},
  };
  check_table(cases);
}

// A stream kind is the tar variant when its decoded data carry "ustar" at
// 257 or when the name says tar; otherwise the single-file format.
TEST(DetectArchiveFormat, StreamKindsTakeASecondLook) {
  for (const char* t : {"tar", "zip", "gzip", "xz", "zstd", "bzip2"})
    if (!have_tool(t)) GTEST_SKIP() << t << " is not installed";
  Fixtures fx;
  std::vector<Case> cases;
  const struct {
    F kind;
    const char* ext;
    const char* tar_ext;  // short name of the tar variant
  } kinds[] = {{F::Gz, "gz", "tgz"}, {F::Xz, "xz", "txz"}, {F::Zst, "zst", "tzst"}, {F::Bz2, "bz2", "tbz2"}};
  for (const auto& k : kinds) {
    const std::string ext = k.ext;
    const Bytes of_tar = fx.compress(k.kind, fx.tar);
    const Bytes of_text = fx.compress(k.kind, fx.text);
    Bytes broken = of_text;  // a body that does not decode is still a stream of its kind
    std::fill(broken.begin() + 6, broken.end(), 0xA5);
    const F tar_kind = tar_of_single(k.kind);
    cases.push_back({"notes." + ext, of_text, k.kind});
    cases.push_back({"inside." + ext, of_tar, tar_kind});
    cases.push_back({"backup.tar." + ext, of_text, tar_kind});
    cases.push_back({"BACKUP.TAR." + ext + ".BAK", of_text, tar_kind});
    cases.push_back({std::string("short.") + k.tar_ext, of_text, tar_kind});
    cases.push_back({"old.tar.files/x." + ext, of_text, tar_kind});
    cases.push_back({"broken." + ext, broken, k.kind});
    cases.push_back({"cut." + ext, Bytes(of_tar.begin(), of_tar.begin() + 8), k.kind});
    cases.push_back({"no-tar-inside-old." + ext, fx.compress(k.kind, fx.v7_tar), k.kind});
  }
  check_table(cases);
}

// Without a signature only a name ending in .zip or .exe is offered to the
// ZIP reader, which finds the archive from its end.
TEST(DetectArchiveFormat, ZipFoundFromTheEnd) {
  if (!have_tool("zip")) GTEST_SKIP();
  Fixtures fx;
  const Bytes program = cat(bytes_of("MZ"), random_bytes(5000, 3));
  const Bytes sfx = cat(program, fx.zip);
  const std::vector<Case> cases = {
      {"setup.exe", sfx, F::Zip},
      {"SETUP.EXE", sfx, F::Zip},
      {"setup.bin", sfx, std::nullopt},
      {"damaged.zip", cat(bytes_of("XXXX"), Bytes(fx.zip.begin() + 4, fx.zip.end())), F::Zip},
      {"junk.zip", random_bytes(3000, 5), std::nullopt},
      {"junk.exe", program, std::nullopt},
      {"empty.zip", {}, std::nullopt},
      {"one.exe", {0x4D}, std::nullopt},
  };
  check_table(cases);
}

// A part set is judged by the bytes of its first part, named by any member.
TEST(DetectArchiveFormat, PartSets) {
  if (!have_tool("zip")) GTEST_SKIP();
  Fixtures fx;
  TempDir dir;
  const std::size_t third = fx.zip.size() / 3;
  write_bytes(dir / "a.zip.001", Bytes(fx.zip.begin(), fx.zip.begin() + third));
  write_bytes(dir / "a.zip.002", Bytes(fx.zip.begin() + third, fx.zip.begin() + 2 * third));
  write_bytes(dir / "a.zip.003", Bytes(fx.zip.begin() + 2 * third, fx.zip.end()));
  for (const char* member : {"a.zip.001", "a.zip.002", "a.zip.003", "a.zip.007"}) {
    auto got = detect_archive_format(dir / member);
    ASSERT_TRUE(got) << member;
    EXPECT_EQ(show(*got), "zip") << member;
  }
  // A set whose first part carries no signature but whose data ends in a ZIP
  // archive: only the named member's ending decides whether the ZIP reader looks.
  write_bytes(dir / "s.exe.001", random_bytes(700, 9));
  write_bytes(dir / "s.exe.002", fx.zip);
  auto by_part = detect_archive_format(dir / "s.exe.002");
  ASSERT_TRUE(by_part);
  EXPECT_EQ(show(*by_part), "(none)");
}

// Skippable frames (magic 50..5F 2A 4D 18, a 32-bit length, that many bytes)
// in front of a Zstandard frame, as pzstd writes them: Zstandard, and the
// tar variant when the decoded data are a tar. A skippable frame alone, or
// one followed by anything else, is no format.
Bytes skippable(std::uint8_t low, std::size_t length) {
  Bytes b = {low, 0x2A, 0x4D, 0x18, std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(length >> 16), 0};
  b.resize(8 + length, 0xEE);
  return b;
}

TEST(DetectArchiveFormat, ZstdBehindSkippableFrames) {
  for (const char* t : {"tar", "zip", "zstd"})
    if (!have_tool(t)) GTEST_SKIP() << t << " is not installed";
  Fixtures fx;
  const Bytes of_text = fx.compress(F::Zst, fx.text);
  const Bytes of_tar = fx.compress(F::Zst, fx.tar);
  std::vector<Case> cases = {
      {"pz", cat(skippable(0x50, 4), of_text), F::Zst},
      {"pz-tar", cat(skippable(0x50, 4), of_tar), F::TarZst},
      {"pz.tar.zst", cat(skippable(0x5F, 4), of_text), F::TarZst},
      {"two-frames", cat(cat(skippable(0x50, 0), skippable(0x5A, 30)), of_text), F::Zst},
      {"beyond-probe", cat(skippable(0x50, 2000), of_text), F::Zst},
      {"alone", skippable(0x50, 4), std::nullopt},
      {"then-gzip", cat(skippable(0x50, 4), bytes_of("\x1F\x8B\x08")), std::nullopt},
      {"cut-length", Bytes{0x50, 0x2A, 0x4D, 0x18, 0x04}, std::nullopt},
      {"not-skippable", cat(Bytes{0x60, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 0, 0, 0, 0}, of_text), std::nullopt},
  };
  check_table(cases);

  // The file pzstd itself writes, where the tool is installed.
  if (!have_tool("pzstd")) return;
  TempDir dir;
  write_bytes(dir / "notes", fx.text);
  auto r = run("pzstd -q -f " + sh_quote((dir / "notes").string()) + " -o " + sh_quote((dir / "notes.zst").string()));
  ASSERT_EQ(r.status, 0) << r.output;
  Bytes made = read_bytes(dir / "notes.zst");
  ASSERT_GE(made.size(), 12u);
  EXPECT_EQ(made[1], 0x2A);  // it starts with a skippable frame
  auto got = detect_archive_format(dir / "notes.zst");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(show(*got), "zst");
}

TEST(DetectArchiveFormat, OpenFailuresAreIoFailures) {
  TempDir dir;
  auto missing = detect_archive_format(dir / "missing.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  auto folder = detect_archive_format(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, IoErrorKind::IsADirectory);
}

TEST(ProbeDecodedHead, StopsAtFullEndOrFailure) {
  const struct {
    std::size_t available;
    bool fail;
    std::size_t want;
  } cases[] = {{0, false, 0}, {0, true, 0}, {300, false, 300}, {300, true, 300}, {5000, false, 512}};
  for (const auto& c : cases) {
    // The bytes in reads of 100, then a failure or the end.
    PieceReader r(Bytes(c.available, 'x'), 100, c.fail ? c.available : SIZE_MAX,
                  IoError::make(IoErrorKind::InvalidData, "lzma data error"));
    EXPECT_EQ(probe_decoded_head(r).size(), c.want) << c.available << (c.fail ? " then failure" : "");
  }
}

}  // namespace
}  // namespace hz::test
