// Extraction and creation into a file system that fills up: the job fails
// with "The disk is full.", and leaves only what it may:
// entries written before stay, the entry being written is removed (ZIP, 7z,
// single streams), and creation leaves neither its working file nor the
// archive. The file system is a 1 MiB tmpfs mounted for the test; where
// mounting is refused (a container without the right), the test is skipped.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "driver.h"
#include "test_support.h"

namespace hz::test {
namespace {

// A 1 MiB tmpfs at `at` for the life of the object.
class SmallFs {
 public:
  explicit SmallFs(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallFs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

#define MOUNT_OR_SKIP(small)                                                                            \
  do {                                                                                                  \
    if (!(small).mounted())                                                                             \
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << (small).error() << "): no disk-full test"; \
  } while (0)

class InvokeDiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "src");
    write_text(dir / "src/a.txt", "first, small\n");
    write_bytes(dir / "src/big.bin", big);  // incompressible: twice the space there is
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }

  TempDir dir;
  std::vector<std::uint8_t> big = random_bytes(2 << 20, 5);
  Driver d;
};

// The code follows the error's kind: a failed write under the 7z reader or
// writer is the 7z error "Io", which is of kind Other.
void expect_disk_full(const json& status, bool seven_z) {
  EXPECT_EQ(status["state"], "failed") << status;
  EXPECT_EQ(status["code"], seven_z ? "other" : "io") << status;
  EXPECT_EQ(status["message"], "The disk is full.") << status;
}

TEST_F(InvokeDiskFull, ExtractionStopsWithTheDiskFullSentence) {
  struct Case {
    const char* archive;
    const char* make;  // run in src; "@" is the archive's path
    bool removes_failed_entry;
    bool keeps_first_entry;
  };
  const Case cases[] = {
      {"a.zip", "zip -q -0 @ a.txt big.bin", true, true},
      {"a.7z", "7zz a -bd -mx=0 @ a.txt big.bin >/dev/null", true, true},
      {"a.tar.gz", "tar czf @ a.txt big.bin", false, true},  // a tar entry's partial file is left
      {"big.bin.gz", "gzip -1 -c big.bin > @", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    std::string archive = at(c.archive);
    std::string line = c.make;
    line.replace(line.find('@'), 1, sh_quote(archive));
    ASSERT_EQ(run("cd " + sh_quote(at("src")) + " && " + line).status, 0);
    fs::path full = dir / (std::string("full-") + c.archive);
    SmallFs small(full);
    MOUNT_OR_SKIP(small);
    std::string dest = (full / "out").string();
    json status = d.wait(d.ok("start_extract", {{"path", archive}, {"dest", dest}, {"options", json::object()}}));
    expect_disk_full(status, std::string(c.archive) == "a.7z");
    if (c.keeps_first_entry) {
      EXPECT_EQ(read_text(full / "out/a.txt"), "first, small\n");
    }
    if (c.removes_failed_entry) {
      EXPECT_FALSE(fs::exists(full / "out/big.bin")) << "the failed entry was left";
    }
  }
}

TEST_F(InvokeDiskFull, CreationStopsWithTheDiskFullSentenceAndLeavesNothing) {
  for (const char* format : {"zip", "7z", "tar-gz", "gz"}) {
    SCOPED_TRACE(format);
    fs::path full = dir / (std::string("full-") + format);
    SmallFs small(full);
    MOUNT_OR_SKIP(small);
    bool single = std::string(format) == "gz";
    json req = {{"sources", {single ? at("src/big.bin") : at("src")}},
                {"dest", (full / (std::string("made.") + format)).string()},
                {"options", {{"format", format}, {"level", 1}, {"threads", 1}}},
                {"split_mb", nullptr}};
    json status = d.wait(d.ok("start_compress", {{"req", req}}));
    expect_disk_full(status, std::string(format) == "7z");
    EXPECT_TRUE(fs::is_empty(full)) << "creation left a file behind";
  }
}

}  // namespace
}  // namespace hz::test
