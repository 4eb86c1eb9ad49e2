// Small archives built in memory for the ZIP tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "io/stream.h"
#include "zip/bytes.h"
#include "zip/zip_writer.h"

namespace hz::zip::testing {

using Files = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

inline std::vector<std::uint8_t> make_zip(const Files& files, const FileOptions& opt = {}) {
  std::vector<std::uint8_t> bytes;
  VectorWriter out(bytes);
  ZipWriter zip(out);
  for (auto& [name, data] : files) {
    if (!name.empty() && name.back() == '/') {
      (void)zip.add_directory(name);
      continue;
    }
    (void)zip.start_file(name, opt);
    (void)zip.write(data);
  }
  (void)zip.finish();
  return bytes;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// One stored entry written by hand, so that each field can be set: the
// central directory gets `cd_extra`, the sizes and the count are as given.
struct HandZip {
  std::string name = "a.txt";
  std::vector<std::uint8_t> data = bytes_of("hello");
  std::vector<std::uint8_t> cd_extra;
  std::uint32_t crc = 0x3610a686;  // CRC-32 of "hello"
  std::uint32_t csize = 5, usize = 5;
  std::uint16_t method = 0;
  std::uint16_t entries = 1;

  // Flags to extra length: the same in both headers.
  void put_common(std::vector<std::uint8_t>& z, std::uint16_t extra_len) const {
    put16(z, 0);
    put16(z, method);
    put32(z, 0);
    put32(z, crc);
    put32(z, csize);
    put32(z, usize);
    put16(z, std::uint16_t(name.size()));
    put16(z, extra_len);
  }

  std::vector<std::uint8_t> build() const {
    std::vector<std::uint8_t> z;
    put32(z, kLocalHeaderSig);
    put16(z, 20);
    put_common(z, 0);
    put_bytes(z, bytes_of(name));
    put_bytes(z, data);
    std::uint32_t cd_at = std::uint32_t(z.size());
    put32(z, kCentralHeaderSig);
    put16(z, 0x031E);
    put16(z, 20);
    put_common(z, std::uint16_t(cd_extra.size()));
    put16(z, 0);
    put16(z, 0);
    put16(z, 0);
    put32(z, 0);
    put32(z, 0);
    put_bytes(z, bytes_of(name));
    put_bytes(z, cd_extra);
    std::uint32_t cd_size = std::uint32_t(z.size()) - cd_at;
    put32(z, kEndRecordSig);
    put32(z, 0);
    put16(z, entries);
    put16(z, entries);
    put32(z, cd_size);
    put32(z, cd_at);
    put16(z, 0);
    return z;
  }
};

}  // namespace hz::zip::testing
