// Archives made to hurt: names with NUL bytes, tar special files, ZIP
// entries whose sizes lie or whose data overlap, damage at the very end of a
// compressed tar.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "interop_names.h"
#include "read/read.h"

namespace hz {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif
#else
constexpr bool kPlainAllocator = true;
#endif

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

// ZIP archives written field by field, each one entry (or two) whose sizes
// or offsets lie, though every CRC matches what is decoded:
//   short.zip       stored "hello" declared as 9 bytes
//   short-deflated  deflated data declared 10 bytes longer than they decode
//   beyond.zip      a compressed size that runs 100,000 bytes past the file's end
//   into-cd.zip     a compressed size that runs into the central directory
//   shared.zip      a.txt and b.txt share one local header and its data
//   quoted.zip      a.txt, stored, holds b.txt's local header and data
void write_lying_zips(const fs::path& dir) {
  python(
      "import struct,zlib,os\n"
      "d=" +
      sh_quote(dir.string()) +
      "\n"
      "def deflate(b):\n"
      "  c=zlib.compressobj(9,zlib.DEFLATED,-15); return c.compress(b)+c.flush()\n"
      "def local(name,data,comp,method,usize):\n"
      "  return struct.pack('<IHHHHHIIIHH',0x04034b50,20,0,method,0,0,zlib.crc32(data),len(comp),usize,"
      "len(name),0)+name+comp\n"
      "def central(name,data,csize,method,usize,offset):\n"
      "  return struct.pack('<IHHHHHHIIIHHHHHII',0x02014b50,20,20,0,method,0,0,zlib.crc32(data),csize,usize,"
      "len(name),0,0,0,0,0,offset)+name\n"
      "def write(fname,body,cds):\n"
      "  cd=b''.join(cds)\n"
      "  end=struct.pack('<IHHHHIIH',0x06054b50,0,0,len(cds),len(cds),len(cd),len(body),0)\n"
      "  open(os.path.join(d,fname),'wb').write(body+cd+end)\n"
      "h=b'hello'\n"
      "write('short.zip',local(b'a.txt',h,h,0,9),[central(b'a.txt',h,5,0,9,0)])\n"
      "t=b'hello '*200; z=deflate(t)\n"
      "write('short-deflated.zip',local(b'a.txt',t,z,8,len(t)+10),[central(b'a.txt',t,len(z),8,len(t)+10,0)])\n"
      "write('beyond.zip',local(b'a.txt',t,z,8,len(t)),[central(b'a.txt',t,len(z)+100000,8,len(t),0)])\n"
      "write('into-cd.zip',local(b'a.txt',t,z,8,len(t)),[central(b'a.txt',t,len(z)+10,8,len(t),0)])\n"
      "write('shared.zip',local(b'a.txt',t,z,8,len(t)),"
      "[central(b'a.txt',t,len(z),8,len(t),0),central(b'b.txt',t,len(z),8,len(t),0)])\n"
      "b=local(b'b.txt',t,z,8,len(t))\n"
      "write('quoted.zip',local(b'a.txt',b,b,0,len(b)),"
      "[central(b'a.txt',b,len(b),0,len(b),0),central(b'b.txt',t,len(z),8,len(t),30+5)])\n");
}

TEST(ReadZipLies, SizesAndOverlapsAreDamage) {
  TempDir t;
  write_lying_zips(t.path());
  const ArchiveError smaller = ArchiveError::io("File is smaller than its declared uncompressed size");
  const ArchiveError beyond = ArchiveError::corrupt("Entry data extends beyond the end of the archive");
  const ArchiveError overlaps = ArchiveError::corrupt("Entry data overlaps another entry or the central directory");
  struct Case {
    std::string archive;
    ArchiveError error;
    std::vector<std::string> bad;  // the entries the test reports
  };
  const Case cases[] = {
      {"short.zip", smaller, {"a.txt"}},
      {"short-deflated.zip", smaller, {"a.txt"}},
      {"beyond.zip", beyond, {"a.txt"}},
      {"into-cd.zip", overlaps, {"a.txt"}},
      {"shared.zip", overlaps, {"a.txt", "b.txt"}},
      {"quoted.zip", overlaps, {"a.txt", "b.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    fs::path archive = t / c.archive;
    ASSERT_TRUE(list_contents(archive, std::nullopt));  // only data reading shows the damage

    auto report = test_archive(archive, std::nullopt, new_progress());
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(report->ok, 0u);
    std::vector<EntryFailure> want;
    for (const auto& name : c.bad) want.emplace_back(name, error_message(c.error));
    EXPECT_EQ(report->bad, want);

    EXPECT_EQ(extract_archive(archive, t / ("out-" + c.archive), ExtractOptions{}, new_progress()).error(), c.error);
    EXPECT_EQ(read_entry(archive, "a.txt", std::nullopt, 1u << 20).error(), c.error);
  }
}

// A compressed tar whose stream is damaged only after the tar's end marker:
// cut by one byte (into the gzip trailer, the xz footer, the zstd checksum,
// the bzip2 stream CRC), or with a byte of that end changed. The tar is
// padded to a 1 MiB record, so that the entries and the marker are decoded
// long before the stream's end (a decoder may hold back its last block when
// the check that follows it fails). Every entry reads whole; only reading
// the stream to its end shows the damage, which belongs to no entry.
TEST(ReadTarDamage, DamageAfterTheEndMarker) {
  TempDir t;
  test::write_bytes(t / "src" / "f1", test::random_bytes(3000, 1));
  test::write_text(t / "src" / "f2", "second\n");
  const struct {
    const char* ext;
    const char* tool;
    std::size_t flip_from_end;  // which byte from the end is changed
  } kinds[] = {{"gz", "gzip", 1}, {"xz", "xz", 1}, {"zst", "zstd -q", 1}, {"bz2", "bzip2", 2}};
  for (const auto& k : kinds) {
    fs::path good = t / (std::string("good.tar.") + k.ext);
    auto r = run("cd " + sh_quote((t / "src").string()) + " && tar --format=ustar -b 2048 -cf - f1 f2 | " + k.tool +
                 " -c > " + sh_quote(good.string()));
    ASSERT_EQ(r.status, 0) << r.output;
    auto bytes = test::read_bytes(good);
    for (bool cut : {true, false}) {
      SCOPED_TRACE(std::string(k.ext) + (cut ? " cut" : " changed"));
      auto damaged = bytes;
      if (cut) {
        damaged.pop_back();
      } else {
        damaged[damaged.size() - k.flip_from_end] ^= 0x01;
      }
      fs::path archive = t / ((cut ? "cut.tar." : "changed.tar.") + std::string(k.ext));
      test::write_bytes(archive, damaged);

      auto report = test_archive(archive, std::nullopt, new_progress());
      ASSERT_TRUE(report) << error_message(report.error());
      EXPECT_EQ(report->ok, 2u);
      ASSERT_EQ(report->bad.size(), 1u);
      EXPECT_EQ(report->bad[0].first, "(archive)");
      const std::string text = report->bad[0].second;
      EXPECT_FALSE(text.empty());

      fs::path stop = t / "stop";
      fs::remove_all(stop);
      EXPECT_EQ(extract_archive(archive, stop, ExtractOptions{}, new_progress()).error(), ArchiveError::io(text));
      fs::path out = t / "out";
      fs::remove_all(out);
      ExtractOptions keep;
      keep.keep_going = true;
      auto kept = extract_archive(archive, out, keep, new_progress());
      ASSERT_TRUE(kept) << error_message(kept.error());
      EXPECT_EQ(*kept, (std::vector<EntryFailure>{{"(rest of archive)", text}}));
      EXPECT_EQ(test::read_text(out / "f2"), "second\n");
    }
    auto sound = test_archive(good, std::nullopt, new_progress());
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->ok, 2u);
    EXPECT_TRUE(sound->bad.empty());
  }
}

// Devices and FIFOs are never made, and never dropped without a word: each
// is a failed entry.
// Writes a ustar archive of special files (a Python list of (name, tarfile
// type) pairs) followed by plain.txt holding "plain".
void write_special_files_tar(const fs::path& archive, const std::string& specials) {
  python(
      "import tarfile,io\n"
      "t=tarfile.open(" +
      sh_quote(archive.string()) +
      ",'w',format=tarfile.USTAR_FORMAT)\n"
      "for n,k in " +
      specials +
      ":\n"
      "  i=tarfile.TarInfo(n); i.type=k; i.devmajor=1; i.devminor=3; t.addfile(i)\n"
      "i=tarfile.TarInfo('plain.txt'); i.size=5; t.addfile(i, io.BytesIO(b'plain'))\n"
      "t.close()\n");
}

TEST(ReadTarSpecialFiles, EachIsAFailedEntry) {
  TempDir t;
  fs::path archive = t / "dev.tar";
  write_special_files_tar(archive,
                          "[('dev/null',tarfile.CHRTYPE),('dev/sda',tarfile.BLKTYPE),('pipe',tarfile.FIFOTYPE)]");
  fs::path out = t / "out";
  auto failure = [&](const std::string& name, const std::string& kind) {
    return EntryFailure{name, "failed to unpack `" + name + "` into `" + (out / name).string() +
                                  "`: special files are not extracted (" + kind + ")"};
  };
  ExtractOptions keep;
  keep.keep_going = true;
  auto r = extract_archive(archive, out, keep, new_progress());
  ASSERT_TRUE(r) << error_message(r.error());
  EXPECT_EQ(*r, (std::vector<EntryFailure>{failure("dev/null", "character device"), failure("dev/sda", "block device"),
                                           failure("pipe", "FIFO")}));
  EXPECT_EQ(files_under(out), (std::vector<std::pair<std::string, std::string>>{{"plain.txt", "plain"}}));
  EXPECT_FALSE(fs::exists(out / "pipe"));

  fs::remove_all(out);
  EXPECT_EQ(extract_archive(archive, out, ExtractOptions{}, new_progress()).error(),
            ArchiveError::io(failure("dev/null", "character device").second));

  auto listing = list_contents(archive, std::nullopt);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->entries.size(), 4u);
}

// The words the io conversion looks for ("password", "cancelled") in a
// failed entry's name change nothing under keep_going: the failure is
// recorded with its own text and the walk goes on.
TEST(ReadTarSpecialFiles, NamesHoldingPasswordOrCancelledAreRecordedLikeAnyOther) {
  TempDir t;
  fs::path archive = t / "words.tar";
  write_special_files_tar(archive, "[('password',tarfile.FIFOTYPE),('cancelled',tarfile.FIFOTYPE)]");
  fs::path out = t / "out";
  auto failure = [&](const std::string& name) {
    return EntryFailure{name, "failed to unpack `" + name + "` into `" + (out / name).string() +
                                  "`: special files are not extracted (FIFO)"};
  };
  ExtractOptions keep;
  keep.keep_going = true;
  auto r = extract_archive(archive, out, keep, new_progress());
  ASSERT_TRUE(r) << error_message(r.error());
  EXPECT_EQ(*r, (std::vector<EntryFailure>{failure("password"), failure("cancelled")}));
  EXPECT_EQ(files_under(out), (std::vector<std::pair<std::string, std::string>>{{"plain.txt", "plain"}}));
}

// Runs `work` in a child process and answers how far its resident memory
// rose above where it stood at the start (KiB), and what `work` answered.
std::pair<long, long> peak_rise_kib(const std::function<long()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, -1};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    long answer = work();
    getrusage(RUSAGE_SELF, &after);
    long out[2] = {after.ru_maxrss - before.ru_maxrss, answer};
    ssize_t ignored = write(fds[1], out, sizeof out);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  long got[2] = {-1, -1};
  if (read(fds[0], got, sizeof got) != static_cast<ssize_t>(sizeof got)) got[0] = got[1] = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {got[0], got[1]};
}

// A preview keeps at most the limit in memory, plus a few MiB of buffers,
// whatever size the entry has or declares. With a limit of 64 MiB: a zst
// bomb (decoded up to the limit and one byte), and entries of exactly 64 MiB
// in a ZIP and in a tar.zst. A buffer that grows by doubling peaked near
// twice the limit here.
TEST(ReadPreviewMemory, StaysNearTheLimit) {
  if (!kPlainAllocator) GTEST_SKIP() << "resident memory means nothing under a sanitizer";
  const std::uint64_t limit = 64u << 20;
  TempDir t;
  fs::path src = t / "src";
  fs::create_directories(src);
  auto r = run("cd " + sh_quote(src.string()) + " && truncate -s " + std::to_string(limit) +
               " big && head -c 200000000 /dev/zero | zstd -q -c > ../bomb.zst"
               " && zip -q ../big.zip big && tar -cf - big | zstd -q -c > ../big.tar.zst");
  ASSERT_EQ(r.status, 0) << r.output;
  const struct {
    const char* archive;
    long want;  // the size read, or -1 for "too large"
  } cases[] = {{"bomb.zst", -1}, {"big.zip", long(limit)}, {"big.tar.zst", long(limit)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    fs::path archive = t / c.archive;
    auto [rise, answer] = peak_rise_kib([&]() -> long {
      auto bytes = read_entry(archive, "big", std::nullopt, limit);
      if (!bytes) return bytes.error() == ArchiveError::other("File is too large to preview") ? -1 : -2;
      return long(bytes->size());
    });
    EXPECT_EQ(answer, c.want);
    EXPECT_GT(rise, 0);
    EXPECT_LE(rise, long(limit / 1024) + 16 * 1024) << "peak rose by " << rise / 1024 << " MiB";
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
