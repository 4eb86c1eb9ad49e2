// Memory of one long-lived hz-invoke across ten tests of the same archive,
// one after another: its peak after the first and after the tenth, and what
// stays resident once the jobs are over, beside what it holds when idle.
// The decoders' threads free buffers of many MiB; memory the allocator keeps
// for them after a job shows here as a peak that climbs from job to job and
// as resident memory far above idle.
//
// Inputs, made here from a tar of mixed files: a multi-block tar.xz
// (`xz -T0 -3`), a 7z (`7zz -mx=5`) and a tar.bz2 of many streams
// (`pbzip2 -5`); and a tar.xz of one 1 GiB file of zeros in blocks of
// 16 MiB (`xz -T0`) whose last block is damaged, which decodes fast enough to
// keep every decoder thread busy and ends its test with an error. Each input
// gets a fresh hz-invoke. The job times are printed too (best and mean of
// the ten), to compare builds.
//
// Usage: bench_job_memory [hz-invoke to drive, default the one built here]
//   HZ_BENCH_MIB  content size in MiB, default 1024
//   HZ_BENCH_DIR  folder to make the inputs in and keep them for later runs
//                 (they are reused when present); default a temporary folder
//                 removed at the end
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"

extern char** environ;

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr int kRounds = 10;

// hz-invoke as a child process, one request line and one answer line at a
// time.
class Invoke {
 public:
  explicit Invoke(const std::string& program) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~Invoke() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  Invoke(const Invoke&) = delete;
  Invoke& operator=(const Invoke&) = delete;

  bool running() const { return pid_ > 0 && to_ && from_; }

  // The answer under "ok", or nothing for any other answer.
  std::optional<json> ok(const std::string& cmd, const json& args) {
    std::string line = json{{"cmd", cmd}, {"args", args}}.dump() + "\n";
    std::fputs(line.c_str(), to_);
    std::fflush(to_);
    std::string answer;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) answer += static_cast<char>(c);
    json a = json::parse(answer, nullptr, false);
    if (a.is_discarded() || !a.contains("ok")) {
      std::fprintf(stderr, "%s answered %s\n", cmd.c_str(), answer.c_str());
      return std::nullopt;
    }
    return a["ok"];
  }

  // A size from the child's /proc/<pid>/status ("VmRSS", "VmHWM"), in MiB.
  double status_mib(const std::string& field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (in >> key) {
      if (key == field + ":") {
        double kib = 0;
        in >> kib;
        return kib / 1024.0;
      }
      std::getline(in, key);
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

// Starts a test of `archive` and polls until it is over; the job's wall
// time, or nothing when it failed or its finding was not the one expected
// (a clean archive, or one with bad entries when `damaged`).
std::optional<double> test_once(Invoke& invoke, const fs::path& archive, bool damaged) {
  auto t0 = std::chrono::steady_clock::now();
  auto id = invoke.ok("start_test", {{"path", archive.string()}});
  if (!id) return std::nullopt;
  json status;
  for (;;) {
    auto s = invoke.ok("job_status", {{"id", *id}});
    if (!s) return std::nullopt;
    status = std::move(*s);
    if (status["state"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  invoke.ok("forget_job", {{"id", *id}});
  if (status["state"] != "done" || status["result"]["bad"].empty() != !damaged) {
    std::fprintf(stderr, "test of %s: %s\n", archive.c_str(), status.dump().c_str());
    return std::nullopt;
  }
  return seconds;
}

struct Row {
  double idle = 0, peak_first = 0, peak_last = 0, after = 0;
  double best = 1e300, mean = 0;
};

std::optional<Row> ten_tests(const std::string& program, const fs::path& archive, bool damaged) {
  Invoke invoke(program);
  if (!invoke.running() || !invoke.ok("job_status", {{"id", 0}})) return std::nullopt;
  Row row;
  row.idle = invoke.status_mib("VmRSS");
  double total = 0;
  for (int i = 1; i <= kRounds; ++i) {
    auto seconds = test_once(invoke, archive, damaged);
    if (!seconds) return std::nullopt;
    row.best = std::min(row.best, *seconds);
    total += *seconds;
    if (i == 1) row.peak_first = invoke.status_mib("VmHWM");
  }
  row.peak_last = invoke.status_mib("VmHWM");
  // The job threads have stored their outcomes; give them a moment to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  row.after = invoke.status_mib("VmRSS");
  row.mean = total / kRounds;
  return row;
}

// Turns one byte in the middle of the last block of the xz file `file`
// (found through `xz --list`).
void damage_last_xz_block(const fs::path& file) {
  std::string list = "xz --robot --list -vv " + hz::bench::quote(file) +
                     " | awk '$1 == \"block\" { at = $5 + int($7 / 2) } END { print at }'";
  FILE* out = popen(list.c_str(), "r");
  long long at = -1;
  if (!out || std::fscanf(out, "%lld", &at) != 1 || at <= 0) {
    std::fprintf(stderr, "cannot find the last block of %s\n", file.c_str());
    std::exit(1);
  }
  pclose(out);
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(at);
  char byte = 0;
  f.get(byte);
  f.seekp(at);
  f.put(static_cast<char>(byte ^ 0x55));
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 1 ? argv[1] : HZ_INVOKE;
  std::uint64_t mib = 1024;
  if (const char* env = std::getenv("HZ_BENCH_MIB")) mib = std::strtoull(env, nullptr, 10);
  for (const char* tool : {"tar", "xz", "7zz", "pbzip2"}) {
    if (!hz::bench::have(tool)) {
      std::fprintf(stderr, "%s is not installed\n", tool);
      return 1;
    }
  }

  std::unique_ptr<hz::bench::Scratch> scratch;
  fs::path dir;
  if (const char* env = std::getenv("HZ_BENCH_DIR")) {
    dir = fs::path(env) / ("hz-bench-job-memory-" + std::to_string(mib));
    fs::create_directories(dir);
  } else {
    scratch = std::make_unique<hz::bench::Scratch>();
    dir = scratch->path;
  }
  const std::string q = hz::bench::quote(dir);
  struct Input {
    const char* name;
    const char* file;
    std::string make;
    bool damaged = false;
  };
  const Input inputs[] = {
      {"tar.xz (xz -T0 -3)", "a-3.tar.xz", "xz -T0 -3 -c a.tar > a-3.tar.xz"},
      {"7z (7zz -mx=5)", "a-5.7z", "7zz a -bd -mx=5 a-5.7z corpus >/dev/null"},
      {"tar.bz2 (pbzip2 -5)", "a-5.tar.bz2", "pbzip2 -5 -c a.tar > a-5.tar.bz2"},
      {"zeros tar.xz, bad", "zeros.tar.xz", "", true},
  };
  const Input& zeros = inputs[3];
  if (!fs::exists(dir / zeros.file)) {
    std::printf("making a tar.xz of 1 GiB of zeros in %s\n", dir.c_str());
    std::fflush(stdout);
    hz::bench::shell_or_exit("cd " + q + " && truncate -s 1G zeros && tar -cf - zeros | xz -T0 --block-size=16MiB > " +
                             "zeros.partial && rm zeros");
    damage_last_xz_block(dir / "zeros.partial");
    fs::rename(dir / "zeros.partial", dir / zeros.file);
  }
  bool missing = std::any_of(std::begin(inputs), std::end(inputs),
                             [&](const Input& in) { return !in.make.empty() && !fs::exists(dir / in.file); });
  if (missing) {
    std::printf("making %llu MiB of content and its archives in %s\n", (unsigned long long)mib, dir.c_str());
    std::fflush(stdout);
    fs::remove_all(dir / "corpus");
    hz::bench::make_mixed_corpus(dir / "corpus", mib << 20);
    hz::bench::shell_or_exit("cd " + q + " && tar -cf a.tar corpus");
    for (const auto& in : inputs) {
      if (in.make.empty()) continue;
      fs::remove(dir / in.file);
      hz::bench::shell_or_exit("cd " + q + " && " + in.make);
    }
    fs::remove(dir / "a.tar");
    fs::remove_all(dir / "corpus");
  }

  std::printf("%d tests in a row in one %s, sizes in MiB\n", kRounds, program.c_str());
  std::printf("%-18s %6s %8s %8s %6s %8s %10s %8s %8s\n", "input", "idle", "peak@1", "peak@10", "10/1", "after",
              "after-idle", "best s", "mean s");
  bool all_ok = true;
  for (const auto& in : inputs) {
    auto row = ten_tests(program, dir / in.file, in.damaged);
    if (!row) {
      std::printf("%-18s failed\n", in.name);
      all_ok = false;
      continue;
    }
    std::printf("%-18s %6.0f %8.0f %8.0f %6.2f %8.0f %10.0f %8.2f %8.2f\n", in.name, row->idle, row->peak_first,
                row->peak_last, row->peak_last / row->peak_first, row->after, row->after - row->idle, row->best,
                row->mean);
    std::fflush(stdout);
  }
  return all_ok ? 0 : 1;
}
