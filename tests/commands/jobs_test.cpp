// Jobs end to end: start, poll until done, forget; failures; side by side;
// cancel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "driver.h"
#include "test_support.h"

namespace hz::test {
namespace {

TEST(InvokeJobs, SplitPollForgetAndJoin) {
  Driver d;
  TempDir dir;
  auto data = random_bytes(3'000'000);
  std::string file = (dir / "big.bin").string();
  write_bytes(file, data);

  std::uint64_t id = d.ok("start_split", {{"path", file}, {"partMb", 1}});
  json status = d.wait(id);
  ASSERT_EQ(status["state"], "done") << status;
  EXPECT_EQ(status["kind"], "split");
  json parts = status["result"]["parts"];
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], file + ".001");
  EXPECT_EQ(status["progress"]["done"], status["progress"]["total"]);
  EXPECT_EQ(d.ok("job_status", {{"id", id}}), status);  // stays until forgotten
  EXPECT_EQ(d.ok("forget_job", {{"id", id}}), nullptr);
  EXPECT_EQ(d.raw("job_status", {{"id", id}}), R"({"ok":{"state":"missing"}})");

  fs::remove(file);
  std::uint64_t join = d.ok("start_join", {{"path", parts[0]}});
  EXPECT_EQ(join, id + 1);
  json joined = d.wait(join);
  ASSERT_EQ(joined["state"], "done") << joined;
  EXPECT_EQ(read_bytes(joined["result"]["output"].get<std::string>()), data);
}

TEST(InvokeJobs, FailuresAreCodeAndMessage) {
  Driver d;
  TempDir dir;
  std::string file = (dir / "small.bin").string();
  write_bytes(file, random_bytes(5000));

  json zero = d.wait(d.ok("start_split", {{"path", file}, {"partMb", 0}}));
  EXPECT_EQ(zero["state"], "failed");
  EXPECT_EQ(zero["code"], "other");
  EXPECT_EQ(zero["message"], "Part size is too small");

  json join = d.wait(d.ok("start_join", {{"path", file}}));
  EXPECT_EQ(join["code"], "other");
  EXPECT_EQ(join["message"], "Pick the .001 file of a split set");
  // Failed answers keep their keys sorted.
  std::string line = d.raw("job_status", {{"id", 2}});
  EXPECT_EQ(line.find(R"({"ok":{"code":"other","kind":"join","message":"Pick the .001 file of a split set",)"
                      R"("progress":{"current":)"),
            0u)
      << line;
}

TEST(InvokeJobs, TwoJobsSideBySide) {
  Driver d;
  TempDir dir;
  std::string a = (dir / "a.bin").string(), b = (dir / "b.bin").string();
  write_bytes(a, random_bytes(2'500'000, 1));
  write_bytes(b, random_bytes(4'500'000, 2));
  std::uint64_t first = d.ok("start_split", {{"path", a}, {"partMb", 1}});
  std::uint64_t second = d.ok("start_split", {{"path", b}, {"partMb", 1}});
  EXPECT_EQ(second, first + 1);
  json sb = d.wait(second);
  json sa = d.wait(first);
  EXPECT_EQ(sa["result"]["parts"].size(), 3u);
  EXPECT_EQ(sb["result"]["parts"].size(), 5u);
  d.ok("forget_job", {{"id", first}});
  EXPECT_EQ(d.ok("job_status", {{"id", second}})["state"], "done");
}

// The source is a pipe that the test feeds, so the job cannot finish before
// the cancel: it has read the first piece and waits for more when the flag
// is set, and the next piece wakes it into its next read, which sees the
// flag first.
TEST(InvokeJobs, CancelLongCompressionLeavesNoFile) {
  Driver d;
  TempDir dir;
  fs::create_directory(dir / "out");
  std::string source = (dir / "noise.pipe").string();
  ASSERT_EQ(mkfifo(source.c_str(), 0600), 0);
  // Read and write: opening never blocks, and the job's open finds a writer.
  int feed = open(source.c_str(), O_RDWR);
  ASSERT_GE(feed, 0);
  auto piece = random_bytes(16 * 1024, 7);
  ASSERT_EQ(write(feed, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
  std::string dest = (dir / "out/noise.pipe.xz").string();
  json req = {{"sources", {source}},
              {"dest", dest},
              {"options", {{"format", "xz"}, {"level", 1}, {"threads", 1}}},
              {"split_mb", nullptr}};
  std::uint64_t id = d.ok("start_compress", {{"req", req}});
  for (;;) {
    json s = d.ok("job_status", {{"id", id}});
    ASSERT_EQ(s["state"], "running") << s;
    if (s["progress"]["done"].get<std::uint64_t>() > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(d.ok("cancel_job", {{"id", id}}), nullptr);
  ASSERT_EQ(write(feed, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
  json status = d.wait(id);
  close(feed);
  EXPECT_EQ(status["state"], "failed");
  EXPECT_EQ(status["code"], "cancelled");
  EXPECT_EQ(status["message"], "Cancelled");
  EXPECT_LE(status["progress"]["done"].get<std::uint64_t>(), 2 * piece.size()) << status;
  EXPECT_TRUE(fs::is_empty(dir / "out")) << "a working file was left behind";
  EXPECT_EQ(d.ok("cancel_job", {{"id", id}}), nullptr);  // outcome unchanged
  EXPECT_EQ(d.ok("job_status", {{"id", id}})["code"], "cancelled");
}

TEST(InvokeJobs, ForgetRunningJobStillFinishes) {
  Driver d;
  TempDir dir;
  std::string file = (dir / "f.bin").string();
  write_bytes(file, random_bytes(6'000'000, 3));
  std::uint64_t id = d.ok("start_split", {{"path", file}, {"partMb", 1}});
  EXPECT_EQ(d.ok("forget_job", {{"id", id}}), nullptr);
  EXPECT_EQ(d.ok("job_status", {{"id", id}}), json({{"state", "missing"}}));
  // Its output still appears: the last part is written when the thread ends.
  const std::uint64_t last_part = 6'000'000 - 5 * (1u << 20);
  auto last_size = [&] {
    std::error_code ec;
    auto n = fs::file_size(file + ".006", ec);
    return ec ? 0 : n;
  };
  for (int i = 0; i < 100000 && last_size() != last_part; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(last_size(), last_part);
}

}  // namespace
}  // namespace hz::test
