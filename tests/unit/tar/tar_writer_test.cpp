// The tar writer: GNU headers with the modes and times of the sources, long
// names, padding, the end marker, sources that change size, cancel and sink
// failures.
#include "tar/tar_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "records.h"
#include "tar/tar_reader.h"
#include "tar_fixture.h"
#include "test_support.h"

namespace hz::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns len bytes at offset inside the 512-byte block numbered header, cut at the first NUL.
// Header 1 at offset 124, for example, reads bytes 636 to 647, the size field of the second
// header.
std::string field(const Bytes& tar, std::size_t header, std::size_t offset, std::size_t len) {
  std::string s(tar.begin() + static_cast<std::ptrdiff_t>(header * 512 + offset),
                tar.begin() + static_cast<std::ptrdiff_t>(header * 512 + offset + len));
  return s.substr(0, s.find('\0'));
}

TEST(TarWriter, WritesGnuHeadersPaddedDataAndTheEndMarker) {
  Bytes out;
  VectorWriter sink(out);
  TarWriter tar(sink);
  TarSourceMeta dir{0755, 1650000000, 1000, 1000};
  TarSourceMeta file{0444, 1650000001, 1000, 1000};
  // "site/" plus 120 letters plus ".txt" makes 129 bytes, which is past the 100-byte name field,
  // so this entry needs the long-name header and a name block. "site/a.bin" fits in the field.
  const std::string long_name = "site/" + std::string(120, 'L') + ".txt";
  const Bytes data = random_bytes(700);
  ASSERT_TRUE(tar.add_dir("site", dir).has_value());
  MemoryReader r1(data), r2(data);
  ASSERT_TRUE(tar.add_file("site/a.bin", file, data.size(), r1).has_value());
  ASSERT_TRUE(tar.add_file(long_name, file, data.size(), r2).has_value());
  ASSERT_TRUE(tar.finish().has_value());

  // dir header, file header + 2 data blocks, long-name header + name block,
  // file header + 2 data blocks, two zero blocks; nothing after them.
  ASSERT_EQ(out.size(), 512u * 11);
  // Block 0 is the directory: its name gets a trailing slash, and the type byte at 156 is '5'.
  EXPECT_EQ(field(out, 0, 0, 100), "site/");
  EXPECT_EQ(field(out, 0, 100, 8), "0000755");
  EXPECT_EQ(out[156], '5');
  EXPECT_EQ(field(out, 0, 257, 8), "ustar  ");  // the GNU magic
  // Block 1 is the regular-file header (type '0'). Mode, size and mtime are octal text, and 700 in
  // octal is 1274 (1·512 + 2·64 + 7·8 + 4).
  EXPECT_EQ(field(out, 1, 0, 100), "site/a.bin");
  EXPECT_EQ(field(out, 1, 100, 8), "0000444");
  EXPECT_EQ(field(out, 1, 124, 12), "00000001274");  // 700
  EXPECT_EQ(field(out, 1, 136, 12), "14226200201");  // 1650000001 in octal
  EXPECT_EQ(out[512 + 156], '0');
  // The data starts at byte 1024, right after header 1. It fills block 2 and 188 bytes of block 3;
  // the last 324 bytes up to byte 2048 must be zero.
  EXPECT_EQ(Bytes(out.begin() + 1024, out.begin() + 1024 + 700), data);
  EXPECT_EQ(Bytes(out.begin() + 1024 + 700, out.begin() + 2048), Bytes(324, 0));
  // Block 4 is the GNU long-name header, "././@LongLink" with type 'L'. Block 5 holds the full
  // 129-byte name, NUL-padded, which field reads across all 512 bytes.
  EXPECT_EQ(field(out, 4, 0, 100), "././@LongLink");
  EXPECT_EQ(out[4 * 512 + 156], 'L');
  EXPECT_EQ(field(out, 5, 0, 512), long_name);
  EXPECT_EQ(Bytes(out.end() - 1024, out.end()), Bytes(1024, 0));

  // And the reader gives it all back.
  auto got = read_all(out);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  // The directory, a.bin and the long-named file come back, and the last one gets its full name
  // from the name block.
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].entry.kind, TarEntryKind::Directory);
  EXPECT_EQ((*got)[2].entry.path, long_name);
  EXPECT_EQ((*got)[2].data, std::string(data.begin(), data.end()));
  EXPECT_EQ((*got)[2].entry.mtime, 1650000001);
}

TEST(TarWriter, NamesOfExactly100BytesNeedNoLongNameHeader) {
  Bytes out;
  VectorWriter sink(out);
  TarWriter tar(sink);
  MemoryReader empty(Bytes{});
  // 100 bytes fill the name field with no room for a NUL, yet no long-name header is added. The
  // size is 0, so no data block is written either.
  ASSERT_TRUE(tar.add_file(std::string(100, 'n'), TarSourceMeta{}, 0, empty).has_value());
  ASSERT_TRUE(tar.finish().has_value());
  EXPECT_EQ(out.size(), 512u * 3);
}

TEST(TarWriter, ModesAndTimesComeFromTheSource) {
  TempDir tmp;
  fs::path dir = tmp / "d", file = tmp / "d/f.txt";
  fs::create_directories(dir);
  write_text(file, "x");
  struct Case {
    mode_t disk;
    bool is_dir;
    std::uint32_t stored;
  };
  // These cases show the stored mode following the source's owner write bit. With it set, a
  // directory is stored as 0755 and a file as 0644; without it, 0555 and 0444. File execute bits
  // are dropped.
  const Case cases[] = {{0755, true, 0755},  {0700, true, 0755},  {0555, true, 0555},  {0644, false, 0644},
                        {0600, false, 0644}, {0755, false, 0644}, {0444, false, 0444}, {0400, false, 0444}};
  for (const auto& c : cases) {
    const fs::path& p = c.is_dir ? dir : file;
    ASSERT_EQ(::chmod(p.c_str(), c.disk), 0);
    // UTIME_OMIT leaves the access time alone and sets only the modification time, which
    // tar_source_meta must report.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    auto meta = tar_source_meta(p, c.is_dir);
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->mode, c.stored) << std::oct << c.disk;
    EXPECT_EQ(meta->mtime, 1234567890);
  }
  ::chmod(dir.c_str(), 0755);
  // A path that does not exist gives NotFound, not a default meta.
  auto missing = tar_source_meta(tmp / "nope", false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
}

TEST(TarWriter, SourcesThatChangedSizeKeepTheStreamWellFormed) {
  TempDir tmp;
  auto progress = new_progress();
  write_text(tmp / "grown.txt", "0123456789");
  write_text(tmp / "shrunk.txt", "0123");

  // Grown since the walk: exactly the walked size is stored.
  Bytes out;
  VectorWriter sink(out);
  {
    TarWriter tar(sink);
    // A walked size of 4 is passed for a file that now holds 10 bytes.
    ASSERT_TRUE(append_tar_source(tar, tmp / "grown.txt", "grown.txt", false, 4, progress).has_value());
    ASSERT_TRUE(tar.finish().has_value());
  }
  auto got = read_all(out);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].data, "0123");
  EXPECT_EQ((*got)[0].entry.size, 4u);

  // Shrunk since the walk: the operation fails.
  Bytes out2;
  VectorWriter sink2(out2);
  TarWriter tar2(sink2);
  // A walked size of 10 is passed for a file holding only 4 bytes, so the source runs out before
  // the header's size is reached.
  auto r = append_tar_source(tar2, tmp / "shrunk.txt", "shrunk.txt", false, 10, progress);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_NE(r.error().text().find("shrunk.txt"), std::string::npos);
  // After a failed append the writer refuses to finish, so no end marker follows the short entry.
  EXPECT_FALSE(tar2.finish().has_value());
}

TEST(TarWriter, CancelWhileReadingASourceIsTheCancelFailure) {
  TempDir tmp;
  write_bytes(tmp / "big.bin", random_bytes(3 * 1024 * 1024));
  auto progress = new_progress();
  Bytes out;
  VectorWriter sink(out);
  // The flag goes up while the data is copied.
  class CancelAfter final : public Writer {
   public:
    // Forwards each write to the real sink and raises the cancel flag once more than 1 MiB has
    // passed, while big.bin's 3 MiB are still being copied.
    CancelAfter(Writer& inner, Progress& p) : inner_(inner), p_(p) {}
    IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override {
      written_ += buf.size();
      if (written_ > 1024 * 1024) p_.cancel = true;
      return inner_.write(buf);
    }

   private:
    Writer& inner_;
    Progress& p_;
    std::size_t written_ = 0;
  };
  CancelAfter cancelling(sink, *progress);
  TarWriter tar_c(cancelling);
  auto r = append_tar_source(tar_c, tmp / "big.bin", "big.bin", false, 3 * 1024 * 1024, progress);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancel());
  EXPECT_LT(out.size(), 2u * 1024 * 1024 + 4096);  // stopped within one read
  // The I/O cancel converts to the same ArchiveError::cancelled.
  EXPECT_EQ(error_from_io(r.error()), ArchiveError::cancelled());
}

TEST(TarWriter, SinkFailuresComeBackUnchanged) {
  class Full final : public Writer {
   public:
    IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override {
      // Accepts writes until their total would pass 1536 bytes (three blocks), then refuses the
      // whole write that would cross that limit with ENOSPC.
      if (n_ + buf.size() > 1536) return unexpected(IoError::from_errno(ENOSPC));
      n_ += buf.size();
      return buf.size();
    }

   private:
    std::size_t n_ = 0;
  };
  Full full;
  TarWriter tar(full);
  Bytes data = random_bytes(5000);
  MemoryReader r(data);
  auto w = tar.add_file("f", TarSourceMeta{}, data.size(), r);
  ASSERT_FALSE(w.has_value());
  // The ENOSPC arrives as StorageFull with the OS code kept.
  EXPECT_EQ(w.error().kind, IoErrorKind::StorageFull);
  EXPECT_EQ(w.error().os_code, ENOSPC);
}

TEST(TarWriter, AnEmptyArchiveIsTheEndMarkerAlone) {
  Bytes out;
  VectorWriter sink(out);
  TarWriter tar(sink);
  ASSERT_TRUE(tar.finish().has_value());
  // With no entries, finish writes only the two zero blocks.
  EXPECT_EQ(out, Bytes(1024, 0));
}

TEST(TarWriter, AnAbandonedWriterAddsNothingMore) {
  Bytes out;
  VectorWriter sink(out);
  {
    TarWriter tar(sink);
    ASSERT_TRUE(tar.add_dir("d", TarSourceMeta{}).has_value());
  }
  // Destroying the writer without finish leaves just the directory header; no end marker is added.
  EXPECT_EQ(out.size(), 512u);
}

}  // namespace
}  // namespace hz::test
