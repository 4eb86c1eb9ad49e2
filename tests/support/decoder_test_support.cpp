/*
 * Builds reference compressed streams by piping data through the system compressors in a temporary
 * folder. It also joins byte buffers, makes mixed text and random data, and drains a decoder into
 * a Decoded. compress_with_tool takes its shell command from compressor_command. read_decoded is
 * independent of the rest.
 */
#include "decoder_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace hz::test {

std::string compressor_command(ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::Gz:
    case ArchiveFormat::TarGz:
      // -n stops gzip from storing the name and time, so the output depends only on the input.
      return "gzip -c -n";
    case ArchiveFormat::Xz:
    case ArchiveFormat::TarXz:
      return "xz -c -T1";
    case ArchiveFormat::Zst:
    case ArchiveFormat::TarZst:
      return "zstd -c -q";
    case ArchiveFormat::Bz2:
    case ArchiveFormat::TarBz2:
      return "bzip2 -c";
    default:
      // Any other format passes the bytes through unchanged.
      return "cat";
  }
}

Bytes compress_with_tool(ArchiveFormat format, const Bytes& data, const std::string& extra_args) {
  TempDir dir;
  write_bytes(dir / "in", data);
  std::string cmd = compressor_command(format) + " " + extra_args + " < " + sh_quote((dir / "in").string()) + " > " +
                    sh_quote((dir / "out").string());
  auto r = run(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.output;
  return read_bytes(dir / "out");
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Decoded read_decoded(Reader& decoder, std::size_t chunk) {
  Decoded out;
  Bytes buf(chunk);
  for (;;) {
    auto n = decoder.read(buf);
    if (!n) {
      out.error = n.error();
      return out;
    }
    // A zero-byte read marks the end. An error returns at once, together with the data gathered up
    // to that point.
    if (*n == 0) return out;
    out.data.insert(out.data.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

Bytes mixed_data(std::size_t text, std::size_t random, std::uint32_t seed) {
  return concat(text_bytes(text, seed), random_bytes(random, seed + 1));
}

}  // namespace hz::test
