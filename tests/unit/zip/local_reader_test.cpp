// One entry read from its local header alone: the failure texts a rebuild
// records, and how far it reports the entry to reach.
#include "zip/local_reader.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "zip_test_util.h"

namespace hz::zip {
namespace {

using namespace hz::zip::testing;

std::string failure(const std::vector<std::uint8_t>& bytes, std::uint64_t offset,
                    std::optional<std::string_view> pw = std::nullopt) {
  MemoryReader in(bytes);
  auto r = read_local_entry(in, offset, pw);
  return r ? "" : r.error().text();
}

TEST(LocalReader, ReadsEntriesOneAfterAnother) {
  auto text = hz::test::text_bytes(20000, 1);
  auto bytes = make_zip({{"d/", {}}, {"d/a.txt", text}, {"b.bin", hz::test::random_bytes(300, 2)}});
  MemoryReader in(bytes);
  std::uint64_t offset = 0;
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto r = read_local_entry(in, offset, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    names.push_back(r->entry.name);
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(read_to_end(*r->data, data));
    if (i == 1) {
      EXPECT_EQ(data, text);
    }
    EXPECT_EQ(r->entry.is_dir(), i == 0);
    offset += r->entry.consumed;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"d/", "d/a.txt", "b.bin"}));
  // The central directory follows the last entry.
  EXPECT_EQ(le32(&bytes[offset]), kCentralHeaderSig);
}

TEST(LocalReader, FailureTextsOfTheHeader) {
  auto sound = make_zip({{"name.txt", bytes_of("some data")}});
  // Fewer than 30 bytes.
  EXPECT_EQ(failure(std::vector<std::uint8_t>(sound.begin(), sound.begin() + 29), 0),
            "i/o error: failed to fill whole buffer");
  // A name, then an extra field, that run past the end of the file.
  auto name_cut = std::vector<std::uint8_t>(sound.begin(), sound.begin() + 33);
  EXPECT_EQ(failure(name_cut, 0), "invalid Zip archive: File name extends beyond file boundary");
  auto extra_cut = std::vector<std::uint8_t>(sound.begin(), sound.begin() + 30 + 8);
  extra_cut[28] = 4;
  EXPECT_EQ(failure(extra_cut, 0), "invalid Zip archive: Extra field extends beyond file boundary");
  // Sizes kept in a data descriptor.
  auto described = sound;
  described[6] |= 0x08;
  EXPECT_EQ(failure(described, 0), "unsupported Zip archive: The file length is not available in the local header");
  // An unknown method.
  auto method = sound;
  method[8] = 77;
  EXPECT_EQ(failure(method, 0), "compression method not supported: 77");

  FileOptions opt;
  opt.password = "pw";
  auto aes = make_zip({{"name.txt", bytes_of("some data")}}, opt);
  EXPECT_EQ(failure(aes, 0), "unsupported Zip archive: Password required to decrypt file");
  EXPECT_EQ(failure(aes, 0, "no"), "provided password is incorrect");
  EXPECT_EQ(failure(aes, 0, "pw"), "");
}

TEST(LocalReader, DamagedDataFailWhileReading) {
  FileOptions stored;
  stored.method = 0;
  auto bytes = make_zip({{"a.txt", bytes_of("0123456789")}}, stored);
  bytes[30 + 5 + 3] ^= 1;
  MemoryReader in(bytes);
  auto r = read_local_entry(in, 0, std::nullopt);
  ASSERT_TRUE(r);
  std::vector<std::uint8_t> data;
  auto n = read_to_end(*r->data, data);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "Invalid checksum");
}

}  // namespace
}  // namespace hz::zip
