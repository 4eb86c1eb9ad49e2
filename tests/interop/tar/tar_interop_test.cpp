// Tar archives against the real tools: what we write (plain and through every
// stream encoder) is read by gzip, xz, zstd, bzip2, GNU tar and bsdtar byte
// for byte; what GNU tar and bsdtar write (ustar, gnu, pax, long names, a
// sparse file, symbolic and hard links, compressed) is read by us.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "io/buffered.h"
#include "io/file.h"
#include "streams/format_decoder.h"
#include "streams/format_encoder.h"
#include "tar/tar_reader.h"
#include "tar/tar_writer.h"
#include "test_support.h"

namespace hz::test {
namespace {

const std::string kLongDir = "a-folder-name-that-is-long-enough-" + std::string(40, 'd');
const std::string kLongFile = "and-a-file-name-that-is-long-too-" + std::string(40, 'f') + ".txt";
constexpr std::int64_t kTime = 1600000000;

// The tree every test starts from: text and binary files, an empty folder, an
// empty file, a read-only file, a UTF-8 name and a path over 100 bytes.
void make_tree(const fs::path& root) {
  fs::create_directories(root / "site/bin");
  fs::create_directories(root / "site/empty");
  fs::create_directories(root / "site" / kLongDir);
  write_text(root / "site/a.txt", "alpha\n");
  write_bytes(root / "site/bin/data.bin", random_bytes(300 * 1000, 7));
  write_bytes(root / "site/bin/text.txt", text_bytes(200 * 1000, 8));
  write_text(root / "site/zero.txt", "");
  write_text(root /
                 "site/gr\xC3\xBC\xC3\x9F"
                 "e.txt",
             "utf-8\n");
  write_text(root / "site" / kLongDir / kLongFile, "long\n");
  write_text(root / "site/ro.txt", "read only\n");
  ::chmod((root / "site/ro.txt").c_str(), 0444);
  for (auto& p : fs::recursive_directory_iterator(root)) {
    struct timespec t[2] = {{kTime, 0}, {kTime, 0}};
    ::utimensat(AT_FDCWD, p.path().c_str(), t, AT_SYMLINK_NOFOLLOW);
  }
  struct timespec t[2] = {{kTime, 0}, {kTime, 0}};
  ::utimensat(AT_FDCWD, (root / "site").c_str(), t, 0);
}

struct Source {
  fs::path path;
  std::string name;
  bool is_dir;
  std::uint64_t size;
};

// Folders before their contents, names sorted, as a walk of `top` gives them.
std::vector<Source> walk(const fs::path& parent, const std::string& top) {
  std::vector<Source> out{{parent / top, top, true, 0}};
  std::vector<fs::path> all;
  for (auto& p : fs::recursive_directory_iterator(parent / top)) all.push_back(p.path());
  std::sort(all.begin(), all.end());
  for (auto& p : all) {
    bool dir = fs::is_directory(p);
    out.push_back({p, p.lexically_relative(parent).generic_string(), dir, dir ? 0 : fs::file_size(p)});
  }
  return out;
}

void write_archive(const fs::path& dest, ArchiveFormat format, const std::vector<Source>& sources) {
  auto file = FileWriter::create(dest);
  ASSERT_TRUE(file.has_value());
  auto enc = streams::make_stream_encoder(std::make_unique<BufferedWriter>(std::move(*file), 1 << 20), format, 5, 3);
  ASSERT_TRUE(enc.has_value());
  auto progress = new_progress();
  TarWriter tar(**enc);
  for (const auto& s : sources) {
    auto r = append_tar_source(tar, s.path, s.name, s.is_dir, s.size, progress);
    ASSERT_TRUE(r.has_value()) << s.name << ": " << r.error().text();
  }
  ASSERT_TRUE(tar.finish().has_value());
  ASSERT_TRUE((*enc)->finish().has_value());
}

// What a tree holds: files' bytes, links' texts, folders; with the
// permission bits and modification time when asked.
std::map<std::string, std::string> snapshot(const fs::path& root, bool with_meta) {
  std::map<std::string, std::string> all;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    struct stat st;
    ::lstat(p.c_str(), &st);
    std::string v = S_ISLNK(st.st_mode)   ? "-> " + fs::read_symlink(p).string()
                    : S_ISDIR(st.st_mode) ? std::string("<dir>")
                                          : read_text(p);
    if (with_meta && !S_ISLNK(st.st_mode)) {
      v += " mode " + std::to_string(st.st_mode & 07777);
      if (!S_ISDIR(st.st_mode)) v += " time " + std::to_string(st.st_mtime);
    }
    all[p.lexically_relative(root).string()] = v;
  }
  return all;
}

const char* decompressor(ArchiveFormat f) {
  switch (f) {
    case ArchiveFormat::TarGz:
      return "gzip -dc";
    case ArchiveFormat::TarXz:
      return "xz -dc";
    case ArchiveFormat::TarZst:
      return "zstd -dc";
    case ArchiveFormat::TarBz2:
      return "bzip2 -dc";
    default:
      return "cat";
  }
}

TEST(TarInterop, ToolsReadWhatWeWriteByteForByte) {
  for (const char* tool : {"tar", "bsdtar", "gzip", "xz", "zstd", "bzip2"}) {
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir tmp;
  make_tree(tmp / "src");
  const auto sources = walk(tmp / "src", "site");
  // Our modes: 0755 folders, 0644 files, 0444 without write permission.
  auto expected = snapshot(tmp / "src", false);
  write_archive(tmp / "plain.tar", ArchiveFormat::Tar, sources);
  const auto plain = read_bytes(tmp / "plain.tar");
  ASSERT_EQ(plain.size() % 512, 0u);
  ASSERT_EQ(std::vector<std::uint8_t>(plain.end() - 1024, plain.end()), std::vector<std::uint8_t>(1024, 0));

  const ArchiveFormat formats[] = {ArchiveFormat::Tar, ArchiveFormat::TarGz, ArchiveFormat::TarXz,
                                   ArchiveFormat::TarZst, ArchiveFormat::TarBz2};
  for (ArchiveFormat f : formats) {
    SCOPED_TRACE(format_name(f));
    fs::path archive = tmp / ("out." + std::string(format_extension(f)));
    write_archive(archive, f, sources);
    // The stream tool decodes it, without complaint, to our plain tar.
    fs::path raw = tmp / "raw.tar";
    auto dec = run(std::string(decompressor(f)) + " < " + sh_quote(archive) + " > " + sh_quote(raw));
    ASSERT_EQ(dec.status, 0) << dec.output;
    EXPECT_EQ(read_bytes(raw), plain);
    // Both tar programs extract the same tree, modes and times included.
    for (const std::string cmd : {"tar -xpf", "bsdtar -xpf"}) {
      fs::path out = tmp / "x";
      fs::remove_all(out);
      fs::create_directories(out);
      auto x = run(cmd + " " + sh_quote(archive) + " -C " + sh_quote(out));
      ASSERT_EQ(x.status, 0) << cmd << ": " << x.output;
      EXPECT_EQ(snapshot(out, false), expected) << cmd;
      auto meta = snapshot(out, true);
      EXPECT_EQ(meta["site/a.txt"], "alpha\n mode 420 time " + std::to_string(kTime)) << cmd;
      EXPECT_EQ(meta["site/ro.txt"], "read only\n mode 292 time " + std::to_string(kTime)) << cmd;
      EXPECT_EQ(meta["site/bin"], "<dir> mode 493") << cmd;
    }
  }
  // GNU tar sees GNU headers and the long name as one entry.
  auto list = run("tar -tvf " + sh_quote(tmp / "plain.tar"));
  EXPECT_NE(list.output.find("site/" + kLongDir + "/" + kLongFile), std::string::npos) << list.output;
  auto magic = run("head -c 265 " + sh_quote(tmp / "plain.tar") + " | tail -c 8 | od -c");
  EXPECT_NE(magic.output.find("u   s   t   a   r"), std::string::npos);
}

struct ReadBack {
  std::map<std::string, std::string> entries;  // path -> data or "-> link" / "=> hard link" / "<dir>"
  std::map<std::string, std::uint64_t> sizes;
};

ReadBack read_with_us(const fs::path& archive, ArchiveFormat format) {
  ReadBack out;
  auto input = FileReader::open(archive);
  EXPECT_TRUE(input.has_value());
  auto decoded = streams::open_stream_decoder(format, std::move(*input));
  EXPECT_TRUE(decoded.has_value());
  TarReader tar(std::move(*decoded));
  for (;;) {
    auto e = tar.next();
    EXPECT_TRUE(e.has_value()) << e.error().text();
    if (!e || !*e) return out;
    std::string path = (*e)->path;
    if (!path.empty() && path.back() == '/') path.pop_back();
    std::vector<std::uint8_t> data;
    EXPECT_TRUE(read_to_end(tar, data).has_value());
    switch ((*e)->kind) {
      case TarEntryKind::Directory:
        out.entries[path] = "<dir>";
        break;
      case TarEntryKind::Symlink:
        out.entries[path] = "-> " + (*e)->link_target;
        break;
      case TarEntryKind::Hardlink:
        out.entries[path] = "=> " + (*e)->link_target;
        break;
      default:
        out.entries[path] = std::string(data.begin(), data.end());
    }
    out.sizes[path] = (*e)->size.value_or(UINT64_MAX);
  }
}

// Unpacks every entry of a plain tar file below `dest`, as extraction does.
void unpack_with_us(const fs::path& archive, const fs::path& dest) {
  auto input = FileReader::open(archive);
  ASSERT_TRUE(input.has_value());
  TarReader tar(std::move(*input));
  for (;;) {
    auto e = tar.next();
    ASSERT_TRUE(e.has_value()) << e.error().text();
    if (!*e) break;
    auto r = tar.unpack(dest, dest / (*e)->path, *new_progress());
    ASSERT_TRUE(r.has_value()) << (*e)->path << ": " << r.error().text();
  }
}

// Unpacked by us into `ours`, a plain tar file gives the tree that GNU tar
// extracts into `theirs` (both made anew).
void expect_unpacked_as_gnu_tar_does(const fs::path& archive, const fs::path& ours, const fs::path& theirs) {
  for (const auto& d : {ours, theirs}) {
    fs::remove_all(d);
    fs::create_directories(d);
  }
  unpack_with_us(archive, ours);
  if (::testing::Test::HasFatalFailure()) return;
  auto x = run("tar -xf " + sh_quote(archive) + " -C " + sh_quote(theirs));
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(snapshot(ours, false), snapshot(theirs, false));
}

TEST(TarInterop, WeReadWhatGnuTarAndBsdtarWrite) {
  for (const char* tool : {"tar", "bsdtar", "gzip", "xz", "zstd", "bzip2"}) {
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir tmp;
  make_tree(tmp / "src");
  fs::create_symlink("a.txt", tmp / "src/site/link-to-a");
  fs::create_symlink("../bin", tmp / "src/site/empty/link-up");
  fs::create_hard_link(tmp / "src/site/a.txt", tmp / "src/site/hard-a");
  // A sparse file: data, a hole of 2 MiB, data.
  {
    int fd = ::open((tmp / "src/site/sparse.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, 2 * 1024 * 1024 + 4), 4);
    ::close(fd);
  }
  std::string sparse(2 * 1024 * 1024 + 8, '\0');
  sparse.replace(0, 4, "head");
  sparse.replace(sparse.size() - 4, 4, "tail");

  struct Case {
    std::string command;  // run in src; writes to the archive path
    ArchiveFormat format;
  };
  const std::vector<Case> cases = {
      {"tar --format=gnu --sparse -cf", ArchiveFormat::Tar},
      {"tar --format=oldgnu -cf", ArchiveFormat::Tar},
      {"tar --format=pax --sparse -cf", ArchiveFormat::Tar},
      {"tar --format=pax --sparse --sparse-version=0.1 -cf", ArchiveFormat::Tar},
      {"tar --format=ustar -cf", ArchiveFormat::Tar},
      {"tar --format=gnu -czf", ArchiveFormat::TarGz},
      {"tar --format=pax -cJf", ArchiveFormat::TarXz},
      {"tar --format=gnu --zstd -cf", ArchiveFormat::TarZst},
      {"tar --format=pax -cjf", ArchiveFormat::TarBz2},
      {"bsdtar --format=pax -cf", ArchiveFormat::Tar},
      {"bsdtar --format=ustar -cf", ArchiveFormat::Tar},
      {"bsdtar --format=gnutar -cf", ArchiveFormat::Tar},
      {"bsdtar --format=pax --zstd -cf", ArchiveFormat::TarZst},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    fs::path archive = tmp / "in.archive";
    fs::remove(archive);
    auto made = run("cd " + sh_quote(tmp / "src") + " && " + c.command + " " + sh_quote(archive) + " site");
    ASSERT_EQ(made.status, 0) << made.output;
    ReadBack got = read_with_us(archive, c.format);

    EXPECT_EQ(got.entries["site"], "<dir>");
    EXPECT_EQ(got.entries["site/empty"], "<dir>");
    EXPECT_EQ(got.entries["site/zero.txt"], "");
    EXPECT_EQ(got.entries["site/gr\xC3\xBC\xC3\x9F"
                          "e.txt"],
              "utf-8\n");
    EXPECT_EQ(got.entries["site/bin/data.bin"], read_text(tmp / "src/site/bin/data.bin"));
    EXPECT_EQ(got.entries["site/link-to-a"], "-> a.txt");
    EXPECT_EQ(got.entries["site/empty/link-up"], "-> ../bin");
    // The tools store the second name of a file as a hard link to the first.
    std::string a = got.entries["site/a.txt"], hard = got.entries["site/hard-a"];
    EXPECT_TRUE((a == "alpha\n" && hard == "=> site/a.txt") || (hard == "alpha\n" && a == "=> site/hard-a"))
        << a << " / " << hard;
    EXPECT_EQ(got.entries["site/sparse.img"] == sparse, true);
    EXPECT_EQ(got.sizes["site/sparse.img"], sparse.size());
    EXPECT_EQ(got.entries["site/" + kLongDir + "/" + kLongFile], "long\n");

    // Unpacked by us, the tree is the one the tool itself extracts.
    if (c.format == ArchiveFormat::Tar) {
      expect_unpacked_as_gnu_tar_does(archive, tmp / "ours", tmp / "theirs");
    }
  }
}

// Sparse files whose holes are at the start, the end or everywhere, and files
// spread over folders that the archive visits back and forth: unpacked by us,
// the tree is the one GNU tar extracts.
TEST(TarInterop, SparseHolesAndFolderOrderUnpackAsGnuTarDoes) {
  if (!have_tool("tar")) GTEST_SKIP() << "tar is not installed";
  TempDir tmp;
  fs::path src = tmp / "src";
  fs::create_directories(src / "s");
  struct Sparse {
    const char* name;
    std::vector<std::pair<off_t, std::string>> data;  // pieces written at offsets
    off_t size;
  };
  const std::vector<Sparse> sparse = {
      {"hole-at-end.img", {{0, "head"}}, 3 * 1024 * 1024},
      {"hole-at-start.img", {{2 * 1024 * 1024, "tail"}}, 2 * 1024 * 1024 + 4},
      {"only-hole.img", {}, 1024 * 1024},
      {"holes-between.img", {{0, "a"}, {1024 * 1024, "b"}, {3 * 1024 * 1024, "c"}}, 4 * 1024 * 1024},
  };
  for (const auto& f : sparse) {
    int fd = ::open((src / "s" / f.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (const auto& [at, bytes] : f.data)
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, f.size), 0);
    ::close(fd);
  }
  // Named one by one, so the archive goes a/, b/, a/ again, then deeper.
  std::string names;
  for (const char* p : {"a/1.txt", "b/2.txt", "a/3.txt", "a/x/4.txt", "b/5.txt", "a/x/y/6.txt", "a/7.txt"}) {
    write_text(src / p, std::string(p) + "\n");
    names += " " + std::string(p);
  }
  for (const char* format : {"gnu", "pax"}) {
    SCOPED_TRACE(format);
    fs::path archive = tmp / (std::string(format) + ".tar");
    auto made =
        run("cd " + sh_quote(src) + " && tar --format=" + format + " --sparse -cf " + sh_quote(archive) + " s" + names);
    ASSERT_EQ(made.status, 0) << made.output;
    fs::path ours = tmp / "ours";
    expect_unpacked_as_gnu_tar_does(archive, ours, tmp / "theirs");
    if (HasFatalFailure()) return;
    for (const auto& f : sparse) EXPECT_EQ(fs::file_size(ours / "s" / f.name), static_cast<std::uintmax_t>(f.size));
  }
}

}  // namespace
}  // namespace hz::test
