/*
 * Checks the job table: ids, the status JSON each poll gives, cancelling and forgetting finished
 * and running jobs, the stack size of job threads, and use from many threads at once. A body
 * reports through its progress and ends by storing one outcome in its slot. wait_finished polls
 * until the state is no longer running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/dispatcher.h"
#include "commands/job_bodies.h"

namespace hz::app {
namespace {

// A body that runs until its cancel flag is set, then fails as the engine
// does on a cancel.
void until_cancelled(ProgressRef progress, SlotRef slot) {
  set_current_item(*progress, "working");
  progress->set_total(100);
  // Spins until a cancel is asked, so its done count depends on timing; only current is checked.
  while (!progress->cancelled()) {
    progress->add_done(1);
    std::this_thread::yield();
  }
  progress.reset();
  store_outcome(*slot, JobFailed{"cancelled", "Cancelled"});
}

// Keys go in as z then a, and the status below shows a then z, so the result is written with
// sorted keys.
void done_at_once(ProgressRef, SlotRef slot) { store_outcome(*slot, JobDone{json{{"z", 1}, {"a", 2}}}); }

json wait_finished(Jobs& jobs, std::uint64_t id) {
  // Busy-polls with no time limit, so a job that never ends hangs the test.
  for (;;) {
    json status = job_status_json(jobs, id);
    if (status["state"] != "running") return status;
    std::this_thread::yield();
  }
}

TEST(Jobs, IdsStatusAndForget) {
  Jobs jobs;
  auto first = start_job(jobs, "test", done_at_once);
  auto second = start_job(jobs, "compress", done_at_once);
  // Ids start at 1 and go up by one for each start.
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  json status = wait_finished(jobs, first);
  EXPECT_EQ(to_text(status),
            R"({"kind":"test","progress":{"current":"","done":0,"total":0},"result":{"a":2,"z":1},"state":"done"})");
  EXPECT_EQ(job_status_json(jobs, first), status);  // every poll until forgotten
  forget_job_id(jobs, first);
  EXPECT_EQ(to_text(job_status_json(jobs, first)), R"({"state":"missing"})");
  // Id 0 is never handed out. Forgetting or cancelling the unknown id 99 changes nothing the test
  // can see.
  EXPECT_EQ(to_text(job_status_json(jobs, 0)), R"({"state":"missing"})");
  forget_job_id(jobs, 99);
  cancel_job_id(jobs, 99);
  cancel_job_id(jobs, second);  // finished: outcome unchanged
  EXPECT_EQ(wait_finished(jobs, second)["state"], "done");
}

TEST(Jobs, CancelAndForgetRunning) {
  Jobs jobs;
  auto id = start_job(jobs, "extract", until_cancelled);
  json running = job_status_json(jobs, id);
  EXPECT_EQ(running["kind"], "extract");
  cancel_job_id(jobs, id);
  json status = wait_finished(jobs, id);
  // A failed job's code and message sit beside kind and progress in the status, all keys sorted.
  EXPECT_EQ(to_text(status).find(R"({"code":"cancelled","kind":"extract","message":"Cancelled","progress":)"), 0u);
  EXPECT_EQ(status["progress"]["current"], "working");

  // Forgetting a running job leaves its thread going; it still finishes.
  std::atomic<bool> finished{false};
  auto other = start_job(jobs, "split", [&finished](ProgressRef p, SlotRef s) {
    while (!p->cancelled()) std::this_thread::yield();
    store_outcome(*s, JobDone{json::object()});
    finished = true;
  });
  json other_status = job_status_json(jobs, other);
  ProgressRef kept;
  {
    std::lock_guard guard(jobs.lock);
    // The progress is copied out under the table's lock, because forgetting drops the table's own
    // entry.
    kept = jobs.jobs.at(other).progress;
  }
  forget_job_id(jobs, other);
  EXPECT_EQ(job_status_json(jobs, other)["state"], "missing");
  // Cancel is set on the kept progress directly, as the forgotten id no longer reaches the job.
  // The wait after it keeps finished alive until the body has stopped using it.
  kept->cancel = true;
  while (!finished) std::this_thread::yield();
}

TEST(Jobs, JobThreadHasTwoMebibyteStack) {
  Jobs jobs;
  std::atomic<std::size_t> stack{0};
  auto id = start_job(jobs, "join", [&stack](ProgressRef, SlotRef s) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    stack = size;
    store_outcome(*s, JobDone{nullptr});
  });
  wait_finished(jobs, id);
  // 2 * 1024 * 1024 is 2097152 bytes.
  EXPECT_EQ(stack.load(), 2u * 1024 * 1024);
}

// Many jobs started, polled, cancelled and forgotten from several threads
// at once; run under ThreadSanitizer (HZ_TSAN) this must report no race.
TEST(Jobs, ManyThreadsAtOnce) {
  Jobs jobs;
  LaunchState launch;
  CommandContext context{jobs, launch, {}, {}};
  constexpr int kThreads = 6;
  constexpr int kJobsEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&jobs, t] {
      std::vector<std::uint64_t> mine;
      for (int i = 0; i < kJobsEach; ++i) {
        // Nine of the 25 jobs (i = 0, 3, ..., 24) end at once; the other sixteen run until
        // cancelled. On even i the middle job started so far is cancelled: for example mine[2]
        // when five have started.
        mine.push_back(start_job(jobs, "test", i % 3 == 0 ? done_at_once : until_cancelled));
        if (i % 2 == 0) cancel_job_id(jobs, mine[mine.size() / 2]);
        job_status_json(jobs, mine.back());
      }
      for (auto id : mine) cancel_job_id(jobs, id);
      for (std::size_t k = 0; k < mine.size(); ++k) {
        // Thread t forgets the k with k % 4 equal to t % 4, possibly mid-run; for t = 5 that is k
        // = 1, 5, 9 and so on. It waits for the rest to finish.
        if (k % 4 == static_cast<std::size_t>(t % 4))
          forget_job_id(jobs, mine[k]);  // perhaps still running
        else
          wait_finished(jobs, mine[k]);
      }
      for (auto id : mine) forget_job_id(jobs, id);
    });
  }
  // Commands through the dispatcher at the same time.
  threads.emplace_back([&context] {
    // Polls and cancels ids 0 to 49, which may name live jobs of the other threads.
    for (int i = 0; i < 50; ++i) {
      CommandCall call{"job_status", json{{"id", i}}, [](Answer a) { EXPECT_EQ(a.kind, Answer::Kind::Json); }};
      invoke_handler(std::move(call), context);
      CommandCall cancel{"cancel_job", json{{"id", i}}, [](Answer a) { EXPECT_EQ(a.text, "null"); }};
      invoke_handler(std::move(cancel), context);
    }
  });
  for (auto& th : threads) th.join();
  // 6 × 25 = 150 ids, so the dispatcher's calls took none. Every job was forgotten, which leaves
  // the table empty.
  EXPECT_EQ(jobs.next_id.load(), static_cast<std::uint64_t>(kThreads * kJobsEach));
  std::lock_guard guard(jobs.lock);
  EXPECT_TRUE(jobs.jobs.empty());
}

}  // namespace
}  // namespace hz::app
