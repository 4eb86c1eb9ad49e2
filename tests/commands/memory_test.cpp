// Archives whose headers claim huge sizes and counts, listed, previewed,
// tested and extracted through hz-invoke: whatever each command answers,
// hz-invoke stays up and its peak memory (VmHWM, read from /proc while it
// still runs) stays within a fixed budget above what it needs when idle.
// The headers are built here byte by byte; their data are a few bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "archive_builder.h"
#include "driver.h"
#include "test_support.h"

namespace hz::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What any of these archives may cost above an idle hz-invoke.
constexpr std::uint64_t kBudgetKiB = 96 * 1024;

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

}  // namespace
}  // namespace hz::test
