// Archives whose headers claim huge sizes and counts, listed, previewed,
// tested and extracted through hz-invoke: whatever each command answers,
// hz-invoke stays up and its peak memory (VmHWM, read from /proc while it
// still runs) stays within a fixed budget above what it needs when idle.
// The headers are built here byte by byte; their data are a few bytes.
//
// Then decompression bombs, a few hundred kB that decode to 1 GiB of zeros,
// made here with the real tools, with the decoders told that the machine
// has 64 processors: a preview stays near the preview limit, and the other
// commands within a fixed amount above idle whatever the processor count:
// 64 MiB for bzip2 and Zstandard, the LZMA family's decode-ahead budget and
// a little for xz and LZMA2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "archive_builder.h"
#include "codec/decode_ahead.h"
#include "driver.h"
#include "test_support.h"

namespace hz::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What any of these archives may cost above an idle hz-invoke.
constexpr std::uint64_t kBudgetKiB = 96 * 1024;

// Under AddressSanitizer a peak also counts the sanitizer's shadow memory and
// the freed blocks it holds back before reuse, which grow with what a call
// decodes; there the bombs' bounds say nothing, and only their answers are
// checked. The plain build checks both.
#if defined(__SANITIZE_ADDRESS__)
#define HZ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HZ_UNDER_ASAN 1
#endif
#endif
#ifdef HZ_UNDER_ASAN
constexpr bool kBombPeaksChecked = false;
#else
constexpr bool kBombPeaksChecked = true;
#endif

void le(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// A final stored deflate block holding "hello".
const Bytes kDeflateHello = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
constexpr std::uint32_t kCrcHello = 0x3610A686;

struct ZipClaims {
  std::uint64_t size = 5;     // declared uncompressed size
  std::uint64_t entries = 1;  // declared entry count
  bool zip64 = false;         // sizes and count in ZIP64 fields
};

// One deflated entry "a.txt" whose headers claim what `c` says.
Bytes hostile_zip(const ZipClaims& c) {
  const std::string name = "a.txt";
  Bytes extra;
  if (c.zip64) {
    le(extra, 0x0001, 2);
    le(extra, 16, 2);
    le(extra, c.size, 8);
    le(extra, kDeflateHello.size(), 8);
  }
  std::uint32_t size32 = c.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(c.size);
  std::uint32_t packed32 = c.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(kDeflateHello.size());
  // The fields from "version needed" to the extra field's length, which the
  // local and the central header share.
  auto shared_fields = [&](Bytes& z) {
    le(z, c.zip64 ? 45 : 20, 2);
    le(z, 0, 2);  // flags
    le(z, 8, 2);  // deflate
    le(z, 0x6000, 2);
    le(z, 0x5921, 2);
    le(z, kCrcHello, 4);
    le(z, packed32, 4);
    le(z, size32, 4);
    le(z, name.size(), 2);
    le(z, extra.size(), 2);
  };
  Bytes z;
  le(z, 0x04034b50, 4);
  shared_fields(z);
  append(z, name);
  z.insert(z.end(), extra.begin(), extra.end());
  z.insert(z.end(), kDeflateHello.begin(), kDeflateHello.end());

  std::uint64_t cd_offset = z.size();
  le(z, 0x02014b50, 4);
  le(z, 0x031E, 2);  // made on Unix
  shared_fields(z);
  le(z, 0, 2);  // comment
  le(z, 0, 2);  // disk
  le(z, 0, 2);  // internal attributes
  le(z, 0100644u << 16, 4);
  le(z, 0, 4);  // local header offset
  append(z, name);
  z.insert(z.end(), extra.begin(), extra.end());
  std::uint64_t cd_size = z.size() - cd_offset;

  if (c.zip64) {
    std::uint64_t record = z.size();
    le(z, 0x06064b50, 4);
    le(z, 44, 8);
    le(z, 45, 2);
    le(z, 45, 2);
    le(z, 0, 4);
    le(z, 0, 4);
    le(z, c.entries, 8);
    le(z, c.entries, 8);
    le(z, cd_size, 8);
    le(z, cd_offset, 8);
    le(z, 0x07064b50, 4);
    le(z, 0, 4);
    le(z, record, 8);
    le(z, 1, 4);
  }
  le(z, 0x06054b50, 4);
  le(z, 0, 2);
  le(z, 0, 2);
  std::uint16_t count16 = c.zip64 ? 0xFFFF : static_cast<std::uint16_t>(std::min<std::uint64_t>(c.entries, 0xFFFF));
  le(z, count16, 2);
  le(z, count16, 2);
  le(z, c.zip64 ? 0xFFFFFFFF : cd_size, 4);
  le(z, c.zip64 ? 0xFFFFFFFF : cd_offset, 4);
  le(z, 0, 2);
  return z;
}

// A tar header for "a.txt" whose size field holds `size_field` (12 bytes,
// octal or base-256), followed by one block of data and the end marker.
Bytes hostile_tar(const Bytes& size_field) {
  Bytes h(512, 0);
  std::string name = "a.txt";
  std::copy(name.begin(), name.end(), h.begin());
  auto put = [&](std::size_t at, std::string_view s) { std::copy(s.begin(), s.end(), h.begin() + at); };
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  std::copy(size_field.begin(), size_field.end(), h.begin() + 124);
  put(136, "14500000000");
  h[156] = '0';
  put(257, "ustar");
  put(263, "00");
  std::fill(h.begin() + 148, h.begin() + 156, ' ');
  unsigned sum = 0;
  for (auto b : h) sum += b;
  char check[8];
  std::snprintf(check, sizeof check, "%06o", sum);
  std::copy(check, check + 7, h.begin() + 148);
  Bytes out = h;
  Bytes data(512, 'x');
  out.insert(out.end(), data.begin(), data.end());
  out.resize(out.size() + 1024, 0);
  return out;
}

Bytes base256(std::uint64_t v) {
  Bytes f(12, 0);
  f[0] = 0x80;
  for (int i = 11; i >= 4; --i, v >>= 8) f[i] = static_cast<std::uint8_t>(v);
  return f;
}

Bytes octal(const char* digits) {
  Bytes f(12, 0);
  std::copy(digits, digits + std::strlen(digits), f.begin());
  return f;
}

Bytes hostile_7z(std::function<void(sevenz::testing::BuildOptions&)> claim) {
  sevenz::testing::BuildOptions o;
  claim(o);
  return sevenz::testing::build_archive({{{"a.txt", {'h', 'e', 'l', 'l', 'o'}}}}, {}, o);
}

TEST(InvokeMemory, HugeClaimsStayWithinBudget) {
  TempDir dir;
  const std::pair<std::string, Bytes> cases[] = {
      {"size-4g.zip", hostile_zip({.size = 0xFFFFFFFE})},
      {"size-zip64.zip", hostile_zip({.size = std::uint64_t{1} << 62, .zip64 = true})},
      {"count-65535.zip", hostile_zip({.entries = 0xFFFF})},
      {"count-zip64.zip", hostile_zip({.entries = std::uint64_t{1} << 40, .zip64 = true})},
      {"files.7z", hostile_7z([](auto& o) { o.num_files = std::uint64_t{1} << 40; })},
      {"packs.7z", hostile_7z([](auto& o) { o.num_pack_streams = std::uint64_t{1} << 40; })},
      {"unpack.7z", hostile_7z([](auto& o) { o.unpack_size = std::uint64_t{1} << 62; })},
      {"octal.tar", hostile_tar(octal("77777777777"))},
      {"base256.tar", hostile_tar(base256(std::uint64_t{1} << 60))},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    std::string path = (dir / name).string();
    write_bytes(path, bytes);
    Driver d;
    d.ok("job_status", {{"id", 0}});
    std::uint64_t idle = d.proc_status("VmHWM");
    ASSERT_GT(idle, 0u);

    // Any answer will do, a failure included; only the memory is measured.
    json listed = d.call("list_archive", {{"path", path}});
    ASSERT_FALSE(listed.is_null());
    d.call("preview_entry", {{"path", path}, {"entry", "a.txt"}});
    json tested = d.wait(d.ok("start_test", {{"path", path}}));
    json extracted = d.wait(d.ok(
        "start_extract", {{"path", path}, {"dest", (dir / ("out-" + name)).string()}, {"options", json::object()}}));
    // Still answering: nothing killed it.
    EXPECT_EQ(d.ok("job_status", {{"id", 0}}), json({{"state", "missing"}}));
    std::uint64_t peak = d.proc_status("VmHWM");
    EXPECT_LE(peak, idle + kBudgetKiB) << "peak " << peak / 1024 << " MiB, idle " << idle / 1024 << " MiB; list "
                                       << listed << "; test " << tested["state"] << " " << tested.value("message", "")
                                       << "; extract " << extracted["state"] << " " << extracted.value("message", "");
    EXPECT_EQ(d.finish(), 0);
  }
}

// What the bombs may cost above an idle hz-invoke: a preview its limit and a
// little, every other command kBombBudgetKiB, or for xz and LZMA2 what
// their decoders may hold ahead and the same little.
constexpr std::uint64_t kPreviewLimitKiB = 200 * 1024;
constexpr std::uint64_t kBombBudgetKiB = 64 * 1024;
constexpr std::uint64_t kSlackKiB = 8 * 1024;
constexpr std::uint64_t kLzmaBombBudgetKiB = codec::kLzmaDecodeAheadMemory / 1024 + kBombBudgetKiB;
constexpr std::uint64_t kXzBombBudgetKiB = codec::kXzDecodeAheadMemory / 1024 + kBombBudgetKiB;

// Sets an environment variable for the life of the object (hz-invoke
// inherits it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// What a driver may keep resident after a job, above idle.
constexpr std::uint64_t kKeptAfterJobKiB = 32 * 1024;

struct Peaks {
  std::uint64_t idle = 0;
  std::uint64_t after = 0;
};

// Runs one call in a fresh hz-invoke and answers its peak memory before
// and after.
template <class Call>
Peaks peak_of(Call call) {
  Driver d;
  d.ok("job_status", {{"id", 0}});
  Peaks p;
  p.idle = d.proc_status("VmHWM");
  call(d);
  EXPECT_EQ(d.ok("job_status", {{"id", 0}}), json({{"state", "missing"}}));
  p.after = d.proc_status("VmHWM");
  EXPECT_EQ(d.finish(), 0);
  return p;
}

TEST(InvokeMemory, DecompressionBombsStayWithinBounds) {
  for (const char* tool : {"bzip2", "lbzip2", "xz", "zstd", "7zz"}) ASSERT_TRUE(have_tool(tool)) << tool;
  TempDir dir;
  // 1 GiB of zeros that takes no room on disk; 64 MiB of them for bzip2,
  // which is slow on zeros.
  std::string zeros = (dir / "zeros").string();
  std::string small = (dir / "small").string();
  ASSERT_EQ(run("truncate -s 1G " + sh_quote(zeros) + " && truncate -s 64M " + sh_quote(small)).status, 0);
  auto q = [&](const std::string& name) { return sh_quote((dir / name).string()); };
  struct Bomb {
    std::string name;
    std::string make;
    std::uint64_t budget = kBombBudgetKiB;
  };
  const Bomb bombs[] = {
      // One stream of many blocks, each block decoding to a few hundred kB.
      {"one-stream.bz2", "lbzip2 -9 -n 4 -c " + sh_quote(zeros) + " > " + q("one-stream.bz2")},
      // Sixteen streams one after another, each of two blocks that decode
      // to tens of MB (bzip2 shortens runs before it sorts).
      {"streams.bz2", "bzip2 -9 -c " + sh_quote(small) + " > " + q("s.bz2") + " && for i in $(seq 16); do cat " +
                          q("s.bz2") + "; done > " + q("streams.bz2")},
      {"blocks.xz", "xz -0 -T4 --block-size=16MiB -c " + sh_quote(zeros) + " > " + q("blocks.xz"), kXzBombBudgetKiB},
      {"zeros.zst", "zstd -q -1 -T4 -c " + sh_quote(zeros) + " > " + q("zeros.zst")},
      // LZMA2 written on several threads resets its dictionary between
      // blocks.
      {"resets.7z", "cd " + sh_quote(dir.path().string()) + " && 7zz a -bd -m0=LZMA2 -mmt=4 -mx=1 resets.7z zeros",
       kLzmaBombBudgetKiB},
  };
  ScopedEnv processors("HZ_PROCESSORS", "64");
  if (!kBombPeaksChecked) std::printf("AddressSanitizer build: the peaks below are printed, not checked\n");
  for (const auto& bomb : bombs) {
    SCOPED_TRACE(bomb.name);
    auto made = run(bomb.make);
    ASSERT_EQ(made.status, 0) << made.output;
    std::string path = (dir / bomb.name).string();
    std::string entry = bomb.name == "resets.7z" ? "zeros" : "a";

    // Prints the call's peak and checks it against its bound.
    auto within = [&](const char* call, const Peaks& p, std::uint64_t bound_kib) {
      std::printf("%-16s %-8s %5llu MiB above idle\n", bomb.name.c_str(), call,
                  (unsigned long long)(p.after - p.idle) / 1024);
      if (!kBombPeaksChecked) return;
      EXPECT_LE(p.after, p.idle + bound_kib)
          << call << ": peak " << p.after / 1024 << " MiB, idle " << p.idle / 1024 << " MiB";
    };

    std::string answer;
    Peaks p = peak_of([&](Driver& d) { answer = d.raw("preview_entry", {{"path", path}, {"entry", entry}}); });
    EXPECT_NE(answer.find("File is too large to preview"), std::string::npos) << answer;
    within("preview", p, kPreviewLimitKiB + kSlackKiB);

    p = peak_of([&](Driver& d) { answer = d.raw("list_archive", {{"path", path}}); });
    EXPECT_EQ(answer.rfind("{\"ok\"", 0), 0u) << answer;
    within("list", p, bomb.budget);

    json tested;
    p = peak_of([&](Driver& d) { tested = d.wait(d.ok("start_test", {{"path", path}})); });
    EXPECT_EQ(tested["state"], "done") << tested;
    within("test", p, bomb.budget);

    std::string out = (dir / ("out-" + bomb.name)).string();
    json extracted;
    p = peak_of([&](Driver& d) {
      extracted = d.wait(d.ok("start_extract", {{"path", path}, {"dest", out}, {"options", json::object()}}));
    });
    EXPECT_EQ(extracted["state"], "done") << extracted;
    within("extract", p, bomb.budget);
    std::filesystem::remove_all(out);
  }
}

// A long-lived driver gives back what a job's decoder threads used: after
// each of several tests in a row of an xz file of many blocks, decoded on
// several threads, its resident memory is back near idle, and no test's peak
// is much above the first's. (glibc by default gives each thread an arena of
// its own and keeps the top of each arena after a job, so that what stays
// grows with the arenas that the jobs have touched; a tar.xz of zeros, read
// ahead on a thread of its own and decoded fast, touches a new one nearly
// every time.)
TEST(InvokeMemory, DecoderMemoryGoesBackAfterEachJob) {
  for (const char* tool : {"xz", "tar"}) ASSERT_TRUE(have_tool(tool)) << tool;
  TempDir dir;
  const std::string d = sh_quote(dir.path().string());
  ASSERT_EQ(run("truncate -s 256M " + d + "/zeros").status, 0);
  struct Case {
    const char* file;
    std::string make;
    int tests;
  };
  const Case cases[] = {
      {"blocks.xz", "xz -0 -T4 --block-size=8MiB -c zeros > blocks.xz", 3},
      {"zeros.tar.xz", "tar -cf - zeros | xz -T4 --block-size=16MiB > zeros.tar.xz", 6},
  };
  ScopedEnv processors("HZ_PROCESSORS", "8");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto made = run("cd " + d + " && " + c.make);
    ASSERT_EQ(made.status, 0) << made.output;
    std::string path = (dir / c.file).string();
    Driver driver;
    driver.ok("job_status", {{"id", 0}});
    std::uint64_t idle = driver.proc_status("VmRSS");
    ASSERT_GT(idle, 0u);
    std::uint64_t first_peak = 0;
    for (int i = 1; i <= c.tests; ++i) {
      SCOPED_TRACE(i);
      std::uint64_t id = driver.ok("start_test", {{"path", path}});
      json tested = driver.wait(id);
      EXPECT_EQ(tested["state"], "done") << tested;
      driver.ok("forget_job", {{"id", id}});
      std::uint64_t resident = driver.proc_status("VmRSS");
      std::uint64_t peak = driver.proc_status("VmHWM");
      if (i == 1) first_peak = peak;
      std::printf("%s, after test %d: %llu MiB resident, %llu MiB idle, peak %llu MiB\n", c.file, i,
                  (unsigned long long)resident / 1024, (unsigned long long)idle / 1024,
                  (unsigned long long)peak / 1024);
      if (kBombPeaksChecked) {
        EXPECT_LE(resident, idle + kKeptAfterJobKiB);
        EXPECT_LE(peak, first_peak * 115 / 100) << "first peak " << first_peak / 1024 << " MiB";
      }
    }
    EXPECT_EQ(driver.finish(), 0);
  }
}

}  // namespace
}  // namespace hz::test
