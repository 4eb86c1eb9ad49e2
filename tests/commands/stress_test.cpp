// Many jobs of every kind at once through hz-invoke: started, polled,
// cancelled and forgotten while others run. scripts/test also runs it with
// hz-invoke built under ThreadSanitizer (build-tsan), where any race report
// makes hz-invoke exit non-zero.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "driver.h"
#include "test_support.h"

namespace hz::test {
namespace {

// The threads hz-invoke has without jobs: its main thread, and under
// ThreadSanitizer the runtime's background thread (started with the first
// job).
#if defined(__SANITIZE_THREAD__)
#define HZ_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HZ_UNDER_TSAN 1
#endif
#endif
#ifdef HZ_UNDER_TSAN
constexpr std::uint64_t kOwnThreads = 2;
#else
constexpr std::uint64_t kOwnThreads = 1;
#endif

struct Started {
  std::uint64_t id;
  std::string kind;
  bool cancelled = false;
  bool forgotten = false;
};

TEST(InvokeStress, ManyJobsOfEveryKindAtOnce) {
  TempDir dir;
  fs::create_directories(dir / "src/sub");
  write_bytes(dir / "src/noise.bin", random_bytes(300'000, 11));
  write_bytes(dir / "src/sub/text.txt", text_bytes(200'000, 12));
  write_text(dir / "src/sub/small.txt", "small\n");
  const std::string src = (dir / "src").string();
  auto in = [&](const std::string& name) { return (dir / name).string(); };
  ASSERT_EQ(run("cd " + sh_quote(src) + " && zip -qr " + sh_quote(in("a.zip")) + " . && 7zz a -bd " +
                sh_quote(in("a.7z")) + " . >/dev/null && tar czf " + sh_quote(in("a.tar.gz")) + " .")
                .status,
            0);

  Driver d;

  constexpr int kRounds = 4;
  std::vector<Started> jobs;
  for (int r = 0; r < kRounds; ++r) {
    std::string tag = std::to_string(r);
    // Each round works on its own copies, so that no two jobs write the
    // same file.
    for (const char* name : {"a.zip", "a.7z", "a.tar.gz"}) fs::copy_file(in(name), in(tag + name));
    write_bytes(in(tag + "split.bin"), random_bytes(2'500'000, 20 + r));
    write_bytes(in(tag + "join.bin.001"), random_bytes(1'000'000, 30 + r));
    write_bytes(in(tag + "join.bin.002"), random_bytes(500'000, 40 + r));

    auto start = [&](const std::string& kind, const std::string& cmd, const json& args) {
      json id = d.ok(cmd, args);
      ASSERT_TRUE(id.is_number_unsigned()) << cmd << " " << id;
      jobs.push_back({id.get<std::uint64_t>(), kind});
    };
    for (const char* name : {"a.zip", "a.7z", "a.tar.gz"}) {
      start("extract", "start_extract",
            {{"path", in(tag + name)}, {"dest", in("out" + tag + name)}, {"options", json::object()}});
      start("test", "start_test", {{"path", in(tag + name)}, {"password", nullptr}});
    }
    for (const char* format : {"zip", "7z", "tar-zst"}) {
      json req = {{"sources", {src}},
                  {"dest", in("made" + tag + "." + format)},
                  {"options", {{"format", format}, {"level", 1}, {"threads", 2}}},
                  {"split_mb", r % 2 ? json(1) : json(nullptr)}};
      start("compress", "start_compress", {{"req", req}});
    }
    start("repair", "start_repair", {{"path", in(tag + "a.zip")}});
    start("split", "start_split", {{"path", in(tag + "split.bin")}, {"partMb", 1}});
    start("join", "start_join", {{"path", in(tag + "join.bin.001")}});

    // Cancel every third job and forget every fourth while the others run;
    // poll everything in between.
    for (std::size_t i = jobs.size() - 14; i < jobs.size(); ++i) {
      if (i % 3 == 0) {
        EXPECT_EQ(d.ok("cancel_job", {{"id", jobs[i].id}}), nullptr);
        jobs[i].cancelled = true;
      }
      if (i % 4 == 1) {
        EXPECT_EQ(d.ok("forget_job", {{"id", jobs[i].id}}), nullptr);
        jobs[i].forgotten = true;
      }
      for (const auto& j : jobs) d.ok("job_status", {{"id", j.id}});
    }
  }

  std::set<std::uint64_t> ids;
  for (const auto& j : jobs) {
    SCOPED_TRACE(j.kind + " job " + std::to_string(j.id));
    EXPECT_TRUE(ids.insert(j.id).second);
    if (j.forgotten) {
      EXPECT_EQ(d.ok("job_status", {{"id", j.id}}), json({{"state", "missing"}}));
      continue;
    }
    json status = d.wait(j.id);
    EXPECT_EQ(status["kind"], j.kind);
    if (j.cancelled) {
      // A cancel may come after the job has finished.
      if (status["state"] == "failed") {
        EXPECT_EQ(status["code"], "cancelled") << status;
      } else {
        EXPECT_EQ(status["state"], "done") << status;
      }
    } else {
      EXPECT_EQ(status["state"], "done") << status;
    }
    EXPECT_EQ(d.ok("forget_job", {{"id", j.id}}), nullptr);
  }

  // Forgotten jobs run on unseen: wait until their threads have ended too,
  // then let hz-invoke exit and check that it ends cleanly.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (d.proc_status("Threads") > kOwnThreads && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(d.proc_status("Threads"), kOwnThreads) << "job threads still running";
  EXPECT_EQ(d.finish(), 0) << "hz-invoke did not end cleanly (a sanitizer report is printed above)";
}

}  // namespace
}  // namespace hz::test
