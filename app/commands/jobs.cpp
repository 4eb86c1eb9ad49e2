/*
 * Keeps the registry of long jobs. start_job files each job under a fresh id with its own progress
 * and outcome slot, then runs its body on a detached thread. The status, cancel and forget
 * commands later find the job by id under the registry lock. The thread and the registry share the
 * slot and progress through shared pointers. The slot's own lock orders the single outcome store
 * against status reads.
 */
#include "commands/jobs.h"

#include "commands/threads.h"

namespace hz::app {

namespace {

json progress_json(const Progress& progress) {
  ProgressSnapshot snap = progress_snapshot(progress);
  json j = json::object();
  j["current"] = std::move(snap.current);
  j["done"] = snap.done;
  j["total"] = snap.total;
  return j;
}

}  // namespace

std::uint64_t start_job(Jobs& jobs, std::string kind, JobBody body) {
  // fetch_add gives the old value, so the first id handed out is 1.
  std::uint64_t id = jobs.next_id.fetch_add(1) + 1;
  ProgressRef progress = new_progress();
  auto slot = std::make_shared<JobSlot>();
  {
    std::lock_guard guard(jobs.lock);
    jobs.jobs.emplace(id, Job{std::move(kind), progress, slot});
  }
  // The lambda holds its own references to progress and slot, so forgetting the job while it runs
  // leaves both alive for the thread.
  auto run = [body = std::move(body), progress, slot]() mutable {
    try {
      body(std::move(progress), slot);
    } catch (const std::exception& e) {
      // Nothing may leave the thread; a body that threw has stored nothing.
      store_outcome(*slot, JobFailed{"other", e.what()});
    }
  };
  if (!start_detached(std::move(run))) {
    // No thread: the job is already registered, so give it its outcome here
    // rather than leave it running for ever.
    store_outcome(*slot, JobFailed{"other", "Could not start a thread for this job"});
  }
  return id;
}

void store_outcome(JobSlot& slot, JobState outcome) {
  std::lock_guard guard(slot.lock);
  slot.state = std::move(outcome);
}

json job_state_json(const JobState& state) {
  json j = json::object();
  if (std::holds_alternative<JobRunning>(state)) {
    j["state"] = "running";
  } else if (const auto* done = std::get_if<JobDone>(&state)) {
    j["result"] = done->result;
    j["state"] = "done";
  } else {
    const auto& failed = std::get<JobFailed>(state);
    j["code"] = failed.code;
    j["message"] = failed.message;
    j["state"] = "failed";
  }
  return j;
}

json job_status_json(Jobs& jobs, std::uint64_t id) {
  std::lock_guard guard(jobs.lock);
  auto it = jobs.jobs.find(id);
  // An unknown or already forgotten id answers "missing" instead of failing.
  if (it == jobs.jobs.end()) return json{{"state", "missing"}};
  const Job& job = it->second;
  JobState state;
  {
    // The registry lock is taken before the slot lock. The state is copied so the JSON is built
    // after the slot lock is released.
    std::lock_guard slot_guard(job.state->lock);
    state = job.state->state;
  }
  json j = job_state_json(state);
  j["progress"] = progress_json(*job.progress);
  j["kind"] = job.kind;
  return j;
}

void cancel_job_id(Jobs& jobs, std::uint64_t id) {
  std::lock_guard guard(jobs.lock);
  auto it = jobs.jobs.find(id);
  // An unknown id is ignored, and the command still answers null.
  if (it != jobs.jobs.end()) it->second.progress->cancel.store(true);
}

void forget_job_id(Jobs& jobs, std::uint64_t id) {
  std::lock_guard guard(jobs.lock);
  // Erasing drops only the registry's reference; a running thread keeps its slot and finishes
  // unobserved.
  jobs.jobs.erase(id);
}

void job_status(CommandCall& call, Jobs& jobs) {
  auto id = arg_u64(call, "id");
  if (!id) return reply_refusal(call, id.error());
  call.reply(Answer::ok(to_text(job_status_json(jobs, *id))));
}

void cancel_job(CommandCall& call, Jobs& jobs) {
  auto id = arg_u64(call, "id");
  if (!id) return reply_refusal(call, id.error());
  cancel_job_id(jobs, *id);
  call.reply(Answer::ok("null"));
}

void forget_job(CommandCall& call, Jobs& jobs) {
  auto id = arg_u64(call, "id");
  if (!id) return reply_refusal(call, id.error());
  forget_job_id(jobs, *id);
  call.reply(Answer::ok("null"));
}

}  // namespace hz::app
