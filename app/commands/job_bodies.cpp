/*
 * Holds the background bodies and start commands of the archive jobs. Each start_* command reads
 * all its arguments and refuses the call on the first bad one. It then registers a job with
 * start_job, whose closure owns the moved arguments, and answers the job id as number text. When
 * the job runs, each run_*_job goes through run_frame. run_frame turns the engine result into
 * JobDone with a JSON result, or JobFailed with an error code and friendly message. It then drops
 * the progress, returns freed memory and stores the outcome in the slot.
 */
#include "commands/job_bodies.h"

#include <system_error>

#include "commands/allocator.h"
#include "commands/command_error.h"
#include "commands/paths.h"
#include "format.h"
#include "read/read.h"
#include "tools/join.h"
#include "tools/repair.h"
#include "tools/split.h"
#include "write/create_archive.h"

namespace hz::app {

namespace {

// The same code and message pair that to_command_error builds, but stored as a failed job state.
JobState failed(ArchiveError e) {
  std::string code(error_code(e));
  std::string message = friendly_message(e);
  return JobFailed{std::move(code), std::move(message)};
}

// The frame every body shares: the operation runs, the thread lets go of
// the progress, the memory the operation's threads left free goes back to
// the system, the outcome is stored once.
template <class Operation>
void run_frame(ProgressRef progress, SlotRef slot, Operation operation) {
  // The operation receives the progress by reference; the frame keeps ownership of it until the
  // reset that follows.
  JobState outcome = operation(progress);
  progress.reset();
  release_free_memory();
  // Stored last, so the outcome is only visible after the progress has been dropped and the memory
  // released.
  store_outcome(*slot, std::move(outcome));
}

std::uint64_t size_on_disk(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // A missing or unreadable file gives size 0 instead of failing the job.
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

json text_list_json(const std::vector<std::string>& items) {
  json out = json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

void reply_id(CommandCall& call, std::uint64_t id) { call.reply(Answer::ok(std::to_string(id))); }

}  // namespace

std::uint64_t mib_to_bytes(std::uint64_t mb) {
  // kMaxMb is the largest count that can be shifted left by 20 without overflow; for example, 100
  // gives 104857600, and anything above kMaxMb gives UINT64_MAX.
  constexpr std::uint64_t kMaxMb = UINT64_MAX >> 20;
  return mb > kMaxMb ? UINT64_MAX : mb << 20;
}

std::string salvage_folder(const std::string& archive_path) {
  // A path with no parent uses "."; unique_path gives a path that is not yet taken for the
  // "(recovered)" name.
  std::string parent = parent_text(archive_path).value_or(".");
  return unique_path(join_text(parent, archive_base_name(archive_path) + " (recovered)"));
}

void run_extract_job(std::string path, std::string dest, ExtractOptions options, ProgressRef progress, SlotRef slot) {
  run_frame(std::move(progress), std::move(slot), [&](const ProgressRef& p) -> JobState {
    auto r = extract_archive(path, dest, options, p);
    if (!r) return failed(std::move(r).error());
    json result = json::object();
    result["dest"] = dest;
    result["failed"] = entry_failures_json(*r);
    return JobDone{std::move(result)};
  });
}

void run_compress_job(CompressReq req, ProgressRef progress, SlotRef slot) {
  run_frame(std::move(progress), std::move(slot), [&](const ProgressRef& p) -> JobState {
    auto sources = to_source_list(req.sources);
    // The total is read before creation as well as after, and the larger value is reported as the
    // original size.
    std::uint64_t total_before = p->total.load();
    auto created = create_archive(sources, req.dest, req.options, p);
    if (!created) return failed(std::move(created).error());
    std::uint64_t size = size_on_disk(req.dest);
    std::uint64_t original = std::max(total_before, p->total.load());

    std::vector<std::string> parts;
    // Splits only when a part size is set, is nonzero and is smaller than the archive; for
    // example, 10 MiB parts of a 25 MiB archive.
    if (req.split_mb && *req.split_mb != 0 && size > mib_to_bytes(*req.split_mb)) {
      // done restarts at zero so that the split's progress counts from the beginning; total is
      // left as it was.
      p->done.store(0);
      auto split = split_file(req.dest, mib_to_bytes(*req.split_mb), p);
      if (!split) return failed(std::move(split).error());
      std::error_code ec;
      // remove returns false without an error code when the file is already gone, so only a real
      // error fails the job; the parts then replace the archive.
      if (!std::filesystem::remove(req.dest, ec) && ec) return failed(error_from_io(IoError::from_errno(ec.value())));
      parts = std::move(*split);
    }
    json result = json::object();
    result["dest"] = req.dest;
    result["original"] = original;
    result["parts"] = text_list_json(parts);
    // size is the whole archive's size, measured before any split.
    result["size"] = size;
    return JobDone{std::move(result)};
  });
}

void run_test_job(std::string path, std::optional<std::string> password, ProgressRef progress, SlotRef slot) {
  run_frame(std::move(progress), std::move(slot), [&](const ProgressRef& p) -> JobState {
    auto r = test_archive(path, password, p);
    if (!r) return failed(std::move(r).error());
    json result = json::object();
    result["bad"] = entry_failures_json(r->bad);
    result["ok"] = r->ok;
    return JobDone{std::move(result)};
  });
}

void run_repair_job(std::string path, std::optional<std::string> password, ProgressRef progress, SlotRef slot) {
  run_frame(std::move(progress), std::move(slot), [&](const ProgressRef& p) -> JobState {
    auto format = detect_archive_format(path);
    // Rebuilds when detection failed, found no format or found Zip; every other format is salvaged
    // by extraction.
    bool rebuild = !format || !*format || **format == ArchiveFormat::Zip;
    json result = json::object();
    if (rebuild) {
      auto r = repair_zip(path, password, p);
      if (!r) return failed(std::move(r).error());
      result["lost"] = text_list_json(r->lost);
      result["output"] = r->output;
      result["recovered"] = r->recovered;
      return JobDone{std::move(result)};
    }
    std::string folder = salvage_folder(path);
    ExtractOptions salvage;
    salvage.password = password;
    salvage.overwrite = OverwritePolicy::Replace;
    // Replaces existing files in the new folder and carries on past bad entries, so each failure
    // ends up in lost instead of ending the job.
    salvage.keep_going = true;
    auto r = extract_archive(path, folder, salvage, p);
    if (!r) return failed(std::move(r).error());
    std::vector<std::string> lost;
    // Each failed entry is listed as "name: message".
    for (const auto& [name, message] : *r) lost.push_back(name + ": " + message);
    result["lost"] = text_list_json(lost);
    result["output"] = folder;
    // On the salvage path the recovered value is null.
    result["recovered"] = nullptr;
    return JobDone{std::move(result)};
  });
}

void run_split_job(std::string path, std::uint64_t part_mb, ProgressRef progress, SlotRef slot) {
  run_frame(std::move(progress), std::move(slot), [&](const ProgressRef& p) -> JobState {
    // partMb is converted to bytes with saturation before it reaches split_file.
    auto r = split_file(path, mib_to_bytes(part_mb), p);
    if (!r) return failed(std::move(r).error());
    json result = json::object();
    result["parts"] = text_list_json(*r);
    return JobDone{std::move(result)};
  });
}

void run_join_job(std::string path, ProgressRef progress, SlotRef slot) {
  run_frame(std::move(progress), std::move(slot), [&](const ProgressRef& p) -> JobState {
    auto r = join_parts(path, p);
    if (!r) return failed(std::move(r).error());
    json result = json::object();
    result["output"] = *r;
    return JobDone{std::move(result)};
  });
}

// Start commands: every argument is read before anything is registered.

void start_extract(CommandCall& call, Jobs& jobs) {
  auto path = arg_text(call, "path");
  if (!path) return reply_refusal(call, path.error());
  auto dest = arg_text(call, "dest");
  if (!dest) return reply_refusal(call, dest.error());
  auto options = arg_extract_options(call, "options");
  if (!options) return reply_refusal(call, options.error());
  // The closure owns the arguments it moved; mutable lets it move them on again into the body.
  auto id =
      start_job(jobs, "extract",
                [path = std::move(*path), dest = std::move(*dest), options = std::move(*options)](ProgressRef p,
                                                                                                  SlotRef s) mutable {
                  run_extract_job(std::move(path), std::move(dest), std::move(options), std::move(p), std::move(s));
                });
  reply_id(call, id);
}

void start_compress(CommandCall& call, Jobs& jobs) {
  auto req = arg_compress_req(call, "req");
  if (!req) return reply_refusal(call, req.error());
  auto id = start_job(jobs, "compress", [req = std::move(*req)](ProgressRef p, SlotRef s) mutable {
    run_compress_job(std::move(req), std::move(p), std::move(s));
  });
  reply_id(call, id);
}

namespace {

// start_test and start_repair: a path and an optional password.
void start_with_password(CommandCall& call, Jobs& jobs, const char* kind,
                         void (*body)(std::string, std::optional<std::string>, ProgressRef, SlotRef)) {
  auto path = arg_text(call, "path");
  if (!path) return reply_refusal(call, path.error());
  // A missing or null password means no password, not a refusal.
  auto password = arg_optional_text(call, "password");
  if (!password) return reply_refusal(call, password.error());
  auto id = start_job(
      jobs, kind, [body, path = std::move(*path), password = std::move(*password)](ProgressRef p, SlotRef s) mutable {
        body(std::move(path), std::move(password), std::move(p), std::move(s));
      });
  reply_id(call, id);
}

}  // namespace

void start_test(CommandCall& call, Jobs& jobs) { start_with_password(call, jobs, "test", run_test_job); }

void start_repair(CommandCall& call, Jobs& jobs) { start_with_password(call, jobs, "repair", run_repair_job); }

void start_split(CommandCall& call, Jobs& jobs) {
  auto path = arg_text(call, "path");
  if (!path) return reply_refusal(call, path.error());
  auto part_mb = arg_u64(call, "partMb");
  if (!part_mb) return reply_refusal(call, part_mb.error());
  // The part size is captured by value and converted to bytes only when the job runs.
  auto id = start_job(jobs, "split", [path = std::move(*path), mb = *part_mb](ProgressRef p, SlotRef s) mutable {
    run_split_job(std::move(path), mb, std::move(p), std::move(s));
  });
  reply_id(call, id);
}

void start_join(CommandCall& call, Jobs& jobs) {
  auto path = arg_text(call, "path");
  if (!path) return reply_refusal(call, path.error());
  // Only the path is needed; where the joined output goes is decided by join_parts.
  auto id = start_job(jobs, "join", [path = std::move(*path)](ProgressRef p, SlotRef s) mutable {
    run_join_job(std::move(path), std::move(p), std::move(s));
  });
  reply_id(call, id);
}

}  // namespace hz::app
