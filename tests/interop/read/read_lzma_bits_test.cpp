// LZMA data whose literal context and position bits add up to more than 4,
// which 7-Zip writes when asked (lc=5) and liblzma does not decode. In a ZIP
// archive (method 14) such an entry answers exactly as an entry of a method
// the build does not support; in a 7z archive it answers the 7z reader's
// Unsupported("LZMA properties").
#include <gtest/gtest.h>

#include <fstream>

#include "read/read.h"
#include "test_support.h"

namespace hz {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::sh_quote;
using test::TempDir;

// Every answer the engine gives for the one entry "b.txt", as text.
std::string answers(const fs::path& archive, const fs::path& out) {
  std::string all;
  auto listing = list_contents(archive, std::nullopt);
  all += "list: " + (listing ? std::to_string(listing->entries.size()) : error_message(listing.error())) + "\n";
  auto preview = read_entry(archive, "b.txt", std::nullopt, 1 << 20);
  all += "preview: " + (preview ? std::string("bytes") : error_message(preview.error())) + "\n";
  auto tested = test_archive(archive, std::nullopt, new_progress());
  all += "test: ";
  if (!tested) all += error_message(tested.error());
  for (const auto& [name, text] : tested ? tested->bad : std::vector<EntryFailure>{}) all += name + " " + text + ";";
  all += "\n";
  for (bool keep_going : {false, true}) {
    ExtractOptions o;
    o.keep_going = keep_going;
    auto failed = extract_archive(archive, out / (keep_going ? "k" : "s"), o, new_progress());
    all += "extract: ";
    if (!failed) all += error_message(failed.error());
    for (const auto& [name, text] : failed ? *failed : std::vector<EntryFailure>{}) all += name + " " + text + ";";
    all += keep_going ? " (keep going)\n" : "\n";
  }
  return all;
}

// Overwrites the method field of every local and central header.
void set_zip_method(const fs::path& archive, std::uint16_t method) {
  std::fstream f(archive, std::ios::in | std::ios::out | std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(f)), {});
  for (std::size_t at = 0; (at = b.find("PK\x03\x04", at)) != std::string::npos; ++at) {
    f.seekp(std::streamoff(at + 8));
    f.put(char(method & 0xFF)).put(char(method >> 8));
  }
  for (std::size_t at = 0; (at = b.find("PK\x01\x02", at)) != std::string::npos; ++at) {
    f.seekp(std::streamoff(at + 10));
    f.put(char(method & 0xFF)).put(char(method >> 8));
  }
}

// The LZMA properties byte of the first ZIP entry (lc + 9 * (lp + 5 * pb)).
int zip_lzma_properties(const fs::path& archive) {
  std::string b = test::read_text(archive);
  auto u16 = [&](std::size_t at) { return std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8; };
  if (b.size() < 30 || b.compare(0, 4, "PK\x03\x04") != 0 || u16(8) != 14) return -1;
  std::size_t data = 30 + u16(26) + u16(28);
  return data + 5 <= b.size() ? std::uint8_t(b[data + 4]) : -1;
}

class ReadLzmaBits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::have_tool("7zz"));
    ASSERT_EQ(run("seq 1 3000 > " + sh_quote((t_ / "b.txt").string())).status, 0);
  }
  fs::path make(const std::string& name, const std::string& switches) {
    fs::path archive = t_ / name;
    auto r = run("cd " + sh_quote(t_.path().string()) + " && 7zz a -bd " + switches + " " + sh_quote(archive.string()) +
                 " b.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    return archive;
  }
  TempDir t_;
};

TEST_F(ReadLzmaBits, ZipAnswersAsAnUnsupportedMethod) {
  fs::path lc5 = make("lc5.zip", "-tzip -mm=LZMA:lc=5:eos");
  ASSERT_EQ(zip_lzma_properties(lc5) % 9, 5);
  // The same archive with a method number no ZIP reader knows.
  fs::path other = t_ / "other.zip";
  fs::copy_file(lc5, other);
  set_zip_method(other, 97);

  std::string got = answers(lc5, t_ / "out-lc5");
  std::string want = answers(other, t_ / "out-other");
  for (std::size_t at; (at = want.find(": 97")) != std::string::npos;) want.replace(at, 4, ": 14");
  EXPECT_EQ(got, want);
  EXPECT_NE(got.find("preview: compression method not supported: 14\n"), std::string::npos) << got;
}

TEST_F(ReadLzmaBits, SevenZipAnswersUnsupportedProperties) {
  fs::path lc5 = make("lc5.7z", "-m0=LZMA:lc=5");
  auto l = run("7zz l -slt " + sh_quote(lc5.string()));
  ASSERT_NE(l.output.find(":lc5"), std::string::npos) << l.output;
  std::string got = answers(lc5, t_ / "out");
  EXPECT_NE(got.find("preview: Unsupported(\"LZMA properties\")\n"), std::string::npos) << got;
  EXPECT_NE(got.find("extract: Unsupported(\"LZMA properties\")\n"), std::string::npos) << got;
}

}  // namespace
}  // namespace hz
