// The job registry: long operations run on threads of their own, each
// registered under an id that the front end polls, cancels and forgets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include "commands/call.h"
#include "io/progress.h"

namespace hz::app {

struct JobRunning {};
struct JobDone {
  json result;
};
struct JobFailed {
  std::string code;
  std::string message;
};
using JobState = std::variant<JobRunning, JobDone, JobFailed>;

// A job's outcome: Running until its thread stores Done or Failed, once.
struct JobSlot {
  std::mutex lock;
  JobState state = JobRunning{};
};
using SlotRef = std::shared_ptr<JobSlot>;

struct Job {
  std::string kind;
  ProgressRef progress;
  SlotRef state;
};

struct Jobs {
  std::atomic<std::uint64_t> next_id{0};
  std::mutex lock;  // guards jobs; held only for map work and small copies
  std::unordered_map<std::uint64_t, Job> jobs;
};

// What a job's thread runs: the operation with the job's progress, storing
// its outcome into the slot once.
using JobBody = std::function<void(ProgressRef, SlotRef)>;

// Registers a job of `kind` and starts its thread (2 MiB stack, detached).
// Gives the new id.
std::uint64_t start_job(Jobs& jobs, std::string kind, JobBody body);
// Stores the outcome into the slot; the one write a job makes.
void store_outcome(JobSlot& slot, JobState outcome);

json job_state_json(const JobState& state);
// The JobStatus of a registered job, or {"state":"missing"}.
json job_status_json(Jobs& jobs, std::uint64_t id);
void cancel_job_id(Jobs& jobs, std::uint64_t id);
void forget_job_id(Jobs& jobs, std::uint64_t id);

// The commands.
void job_status(CommandCall& call, Jobs& jobs);
void cancel_job(CommandCall& call, Jobs& jobs);
void forget_job(CommandCall& call, Jobs& jobs);

}  // namespace hz::app
