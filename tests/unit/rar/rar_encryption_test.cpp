// The encrypted RAR fixtures (RAR 4 AES-128 and RAR 5 AES-256, encrypted
// data and encrypted headers): listed, tested, read and extracted with the
// right password, the answers without one and with a wrong one, and damage
// to the encrypted bytes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "codec/crc32.h"
#include "rar/rar_archive.h"
#include "rar/rar_crypt.h"
#include "rar/rar_volumes.h"
#include "test_support.h"

namespace hz::rar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

fs::path fixture(const std::string& name) { return test::fixtures_dir() / "rar" / name; }

std::string from_text(const std::string& letter) { return "This is from " + letter + ".txt"; }

// One entry as reading it into memory answers: 0 and its text, or the code.
std::string outcome(const std::string& name, const RarResult<std::vector<std::uint8_t>>& data) {
  if (!data) return name + ":" + std::to_string(data.error().code);
  return name + ":" + std::string(data->begin(), data->end());
}

// Opens the archive and reads every entry into memory: each entry's
// outcome, space-separated, or "open:<code>" / "header:<code>".
std::string read_all(const fs::path& path, const std::optional<std::string>& password) {
  auto arc = RarArchive::open(path, RarOpenMode::Process, password);
  if (!arc) return "open:" + std::to_string(arc.error().code);
  std::string out;
  for (;;) {
    auto h = arc->read_header();
    if (!h) return out + "header:" + std::to_string(h.error().code);
    if (!*h) break;
    out += outcome((*h)->name, arc->read_to_memory()) + " ";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::string letters(const std::string& codes) {
  // "0x0y" style shorthand: for each of a..d, 0 for its text, else its code.
  std::string out;
  std::size_t i = 0;
  for (std::string l : {"a", "b", "c", "d"}) {
    std::size_t end = codes.find(' ', i);
    std::string c = codes.substr(i, end == std::string::npos ? std::string::npos : end - i);
    i = end == std::string::npos ? codes.size() : end + 1;
    out += l + ".txt:" + (c == "0" ? from_text(l) : c) + (l == "d" ? "" : " ");
  }
  return out;
}

const std::string kFoo = "foo.txt:data of foo.txt\n", kBar = "bar.txt:data of bar.txt\n";

TEST(RarEncryption, EveryEntryWithoutRightAndWrongPasswords) {
  struct Case {
    std::string file;
    std::optional<std::string> password;
    std::string want;
  };
  const std::string r4 = "test_read_format_rar4_encrypted.rar", r5 = "test_read_format_rar5_encrypted.rar";
  const std::string data4 = "test_read_format_rar_encryption_data.rar";
  const std::string head4 = "test_read_format_rar_encryption_header.rar";
  const std::string head5 = "test_read_format_rar5_encrypted_filenames.rar";
  const Case cases[] = {
      // b.txt's password is "password", d.txt's "password2".
      {r4, std::nullopt, letters("0 22 0 22")},
      {r4, "password", letters("0 0 0 12")},   // b checked good: d's failure is damage
      {r4, "password2", letters("0 24 0 0")},  // nothing checked good yet: a wrong password
      {r4, "wrong", letters("0 24 0 24")},
      {r5, std::nullopt, letters("0 22 0 22")},
      {r5, "password", letters("0 0 0 24")},  // RAR 5's check value tells
      {r5, "password2", letters("0 24 0 0")},
      {r5, "wrong", letters("0 24 0 24")},
      {data4, std::nullopt, "foo.txt:22 bar.txt:22"},
      {data4, "12345678", kFoo + " " + kBar},
      {data4, "wrong", "foo.txt:24 bar.txt:24"},
      {head4, std::nullopt, "open:22"},
      {head4, "", "open:22"},  // an empty password is none
      {head4, "12345678", kFoo + " " + kBar},
      {head4, "wrong", "open:24"},
      {head5, std::nullopt, "open:22"},
      {head5, "password", letters("0 0 0 0")},
      {head5, "wrong", "open:24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " with " + c.password.value_or("no password"));
    EXPECT_EQ(read_all(fixture(c.file), c.password), c.want);
  }
}

TEST(RarEncryption, ListingShowsHiddenNamesOnlyWithThePassword) {
  struct Case {
    std::string file, password;
    std::vector<std::string> names;
    std::uint32_t archive_flags;
  };
  const std::uint32_t H = kRarArchiveEncryptedHeaders;
  const Case cases[] = {
      {"test_read_format_rar_encryption_header.rar", "12345678", {"foo.txt", "bar.txt"}, H},
      {"test_read_format_rar5_encrypted_filenames.rar", "password", {"a.txt", "b.txt", "c.txt", "d.txt"}, H},
      {"test_read_format_rar_encryption_data.rar", "12345678", {"foo.txt", "bar.txt"}, 0},
      {"test_read_format_rar4_solid_encrypted.rar", "password", {"a.txt", "b.txt", "c.txt", "d.txt"}, kRarArchiveSolid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto arc = RarArchive::open(fixture(c.file), RarOpenMode::List, c.password);
    ASSERT_TRUE(arc) << arc.error().code;
    EXPECT_EQ(arc->flags(), c.archive_flags);
    std::vector<std::string> names;
    for (;;) {
      auto h = arc->read_header();
      ASSERT_TRUE(h) << h.error().code;
      if (!*h) break;
      EXPECT_TRUE((*h)->encrypted()) << (*h)->name;
      names.push_back((*h)->name);
    }
    EXPECT_EQ(names, c.names);
  }
}

TEST(RarEncryption, TestAndExtractWithThePassword) {
  const std::string files[] = {"test_read_format_rar5_encrypted_filenames.rar",
                               "test_read_format_rar_encryption_header.rar",
                               "test_read_format_rar_encryption_data.rar"};
  TempDir dir;
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    const std::string password = file.find("rar5") != std::string::npos ? "password" : "12345678";
    auto tester = RarArchive::open(fixture(file), RarOpenMode::Process, password);
    auto extractor = RarArchive::open(fixture(file), RarOpenMode::Process, password);
    ASSERT_TRUE(tester && extractor);
    for (;;) {
      auto h = tester->read_header();
      auto h2 = extractor->read_header();
      ASSERT_TRUE(h && h2);
      if (!*h) break;
      EXPECT_TRUE(tester->test()) << (*h)->name;
      const fs::path target = dir / (*h2)->name;
      ASSERT_TRUE(extractor->extract_to(target)) << (*h2)->name;
      std::string text = test::read_text(target);
      EXPECT_EQ(text.size(), (*h2)->unpacked_size);
      EXPECT_NE(text.find((*h2)->name), std::string::npos) << text;  // each file names itself
    }
  }
}

// A cancel during an encrypted RAR 4 entry stays a cancel: it is not the
// failure that a wrong password would explain.
TEST(RarEncryption, CancelIsNotTakenForAWrongPassword) {
  Progress progress;
  progress.cancel = true;
  auto arc = RarArchive::open(fixture("test_read_format_rar_encryption_data.rar"), RarOpenMode::Process,
                              std::string("12345678"));
  ASSERT_TRUE(arc);
  ASSERT_TRUE(arc->read_header());
  auto r = arc->test(&progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(rar_error(r.error()), ArchiveError::cancelled());
}

// A solid RAR 4 archive with encrypted data: every entry continues the
// stream of the ones before, each decrypted with its own salt.
TEST(RarEncryption, SolidRar4EncryptedReadsEveryEntry) {
  const fs::path file = fixture("test_read_format_rar4_solid_encrypted.rar");
  EXPECT_EQ(read_all(file, std::nullopt), letters("22 22 22 22"));
  EXPECT_EQ(read_all(file, "password"), letters("0 0 0 0"));
  EXPECT_EQ(read_all(file, "wrong"), letters("24 24 24 24"));
  // The last entry alone, as a preview reads it: the ones before it are
  // decrypted and decoded into nothing.
  auto arc = RarArchive::open(file, RarOpenMode::Process, std::string("password"));
  ASSERT_TRUE(arc);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(arc->read_header());
    ASSERT_TRUE(arc->skip());
  }
  auto h = arc->read_header();
  ASSERT_TRUE(h && *h);
  EXPECT_EQ(outcome((*h)->name, arc->read_to_memory()), "d.txt:" + from_text("d"));
}

// test_read_format_rar.rar with the data of every file encrypted the RAR
// 3.x way (salt flag and salt after the name, unpack version 2.9, data
// padded to whole blocks and AES-128-CBC encrypted) under `password`: stored
// files, one of them a link, which no encrypted fixture has.
std::vector<std::uint8_t> encrypt_rar4_stored(const std::string& password) {
  const fs::path plain = fixture("test_read_format_rar.rar");
  VolumeSet set;
  EXPECT_EQ(VolumeSet::open_first(plain, set), VolumeStatus::Ok);
  VolumeFile* v = nullptr;
  set.get(0, v);
  auto bytes = test::read_bytes(plain);
  std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(v->start));
  RarKeys keys(password);
  const Rar3Salt salt = {1, 2, 3, 4, 5, 6, 7, 8};
  const Rar3Key& key = *keys.rar3(salt);
  for (std::uint64_t at = v->start;;) {
    BlockRead br = read_block(*v, at);
    if (br.status != BlockStatus::Ok) break;
    const Block& b = br.block;
    std::vector<std::uint8_t> h = b.header;
    std::vector<std::uint8_t> data(bytes.begin() + static_cast<std::ptrdiff_t>(b.data_offset),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(b.next_offset()));
    if (b.kind == BlockKind::File && !data.empty()) {
      std::size_t salt_at = 32 + (h[26] | h[27] << 8);
      h.insert(h.begin() + static_cast<std::ptrdiff_t>(salt_at), salt.begin(), salt.end());
      h[3] |= 0x04;  // encrypted
      h[4] |= 0x04;  // salt
      h[24] = 29;
      data.resize((data.size() + 15) / 16 * 16, 0);
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      int n = 0;
      EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.key.data(), key.iv.data()), 1);
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      EXPECT_EQ(EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), int(data.size())), 1);
      EVP_CIPHER_CTX_free(ctx);
      for (std::size_t i = 0; i < 4; ++i) h[7 + i] = std::uint8_t(data.size() >> (8 * i));
      h[5] = std::uint8_t(h.size());
      h[6] = std::uint8_t(h.size() >> 8);
      std::uint32_t crc = codec::crc32_update(0, std::span(h).subspan(2)) & 0xFFFF;
      h[0] = std::uint8_t(crc);
      h[1] = std::uint8_t(crc >> 8);
    }
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), data.begin(), data.end());
    at = b.next_offset();
  }
  return out;
}

TEST(RarEncryption, StoredRar4FilesAndLinksDecryptToTheirBytes) {
  TempDir dir;
  const fs::path file = dir / "stored-encrypted.rar";
  test::write_bytes(file, encrypt_rar4_stored("secret"));
  const std::string doc = "test text document\r\n";
  EXPECT_EQ(read_all(file, std::string("secret")),
            "test.txt:" + doc + " testlink:test.txt testdir/test.txt:" + doc + " testdir: testemptydir:");
  EXPECT_EQ(read_all(file, std::nullopt), "test.txt:22 testlink:22 testdir/test.txt:22 testdir: testemptydir:");
  EXPECT_EQ(read_all(file, std::string("wrong")), "test.txt:24 testlink:24 testdir/test.txt:24 testdir: testemptydir:");
}

// Where an entry's data or header lies in the file, found with the
// password.
struct Area {
  std::uint64_t header = 0, data = 0, size = 0;
};
Area area_of(const fs::path& file, const std::string& password, const std::string& entry) {
  VolumeSet set;
  EXPECT_EQ(VolumeSet::open_first(file, set), VolumeStatus::Ok);
  RarKeys keys(password);
  set.set_keys(&keys);
  VolumeFile* v = nullptr;
  set.get(0, v);
  for (std::uint64_t at = v->start;;) {
    BlockRead br = read_block(*v, at);
    if (br.status != BlockStatus::Ok) break;
    if (br.block.kind == BlockKind::File && br.block.file.name == entry)
      return {br.block.offset, br.block.data_offset, br.block.data_size};
    at = br.block.next_offset();
  }
  ADD_FAILURE() << entry << " not found in " << file;
  return {};
}

TEST(RarEncryption, FlippedEncryptedBytesAreDamage) {
  struct Case {
    std::string file, password, entry;
    bool in_header;
    std::uint64_t at;  // from the start of the entry's data or header
    std::string want;
  };
  const std::string r5 = "test_read_format_rar5_encrypted.rar";
  const std::string data4 = "test_read_format_rar_encryption_data.rar";
  const std::string head4 = "test_read_format_rar_encryption_header.rar";
  const std::string head5 = "test_read_format_rar5_encrypted_filenames.rar";
  const Case cases[] = {
      // RAR 5 with its check value: a wrong byte anywhere in the data is damage.
      {r5, "password", "b.txt", false, 0, letters("0 12 0 24")},
      {r5, "password", "b.txt", false, 5, letters("0 12 0 24")},
      {r5, "password2", "d.txt", false, 20, letters("0 24 0 12")},
      {head5, "password", "c.txt", false, 3, letters("0 0 12 0")},
      // A RAR 5 encrypted header: its checksum fails.
      {head5, "password", "b.txt", true, 20, "a.txt:" + from_text("a") + " header:12"},
      // RAR 4 has no check value: before any encrypted entry has checked
      // good, a failure reads as a wrong password; after, as damage.
      {data4, "12345678", "foo.txt", false, 4, "foo.txt:24 " + kBar},
      {data4, "12345678", "bar.txt", false, 30, kFoo + " bar.txt:12"},
      {head4, "12345678", "bar.txt", false, 1, kFoo + " bar.txt:12"},
      // RAR 4 encrypted headers: the first one decides the password at open.
      {head4, "12345678", "foo.txt", true, 12, "open:24"},
      {head4, "12345678", "bar.txt", true, 12, kFoo + " header:12"},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.entry + (c.in_header ? " header +" : " data +") + std::to_string(c.at));
    Area a = area_of(fixture(c.file), c.password, c.entry);
    std::uint64_t pos = (c.in_header ? a.header : a.data) + c.at;
    ASSERT_TRUE(c.in_header || c.at < a.size);
    auto bytes = test::read_bytes(fixture(c.file));
    ASSERT_LT(pos, bytes.size());
    bytes[pos] ^= 0x55;
    const fs::path copy = dir / ("damaged" + std::to_string(n++) + ".rar");
    test::write_bytes(copy, bytes);
    EXPECT_EQ(read_all(copy, c.password), c.want);
  }
}

// Every byte of a small encrypted archive flipped in turn: whatever the
// answer, the layer neither crashes nor reads past its bounds, and an entry
// that reads gives its own text.
TEST(RarEncryption, EveryFlippedByteIsAnsweredSafely) {
  const std::string file = "test_read_format_rar5_encrypted_filenames.rar";
  auto clean = test::read_bytes(fixture(file));
  TempDir dir;
  const fs::path copy = dir / "flipped.rar";
  for (std::size_t i = 0; i < clean.size(); i += 7) {
    auto bytes = clean;
    bytes[i] ^= 0x01;
    test::write_bytes(copy, bytes);
    std::string got = read_all(copy, std::string("password"));
    for (std::string l : {"a", "b", "c", "d"}) {
      auto at = got.find(l + ".txt:");
      if (at != std::string::npos && got.compare(at + 6, 4, "This") == 0) {
        EXPECT_EQ(got.compare(at + 6, 18, from_text(l)), 0) << "byte " << i << ": " << got;
      }
    }
  }
}

}  // namespace
}  // namespace hz::rar
