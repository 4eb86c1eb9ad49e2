/*
 * Starts hz-invoke as a child whose stdin and stdout are two pipes, then speaks its protocol of
 * one line per request and one line per answer. Each request is a JSON object with "cmd" and
 * "args". send_raw writes a line and reads one back, and call, ok and err build on it, so that
 * each request stays paired with its answer; post and next split that pair for answers that come
 * later. finish closes both streams and then reaps the child, and the destructor calls it.
 */
#include "driver.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so that the child gets this process's environment, which is how variables
// set by the tests reach it.
extern char** environ;

namespace hz::test {

// Requests go from in[1] to the child's stdin, and answers from its stdout to out[0]. The child
// closes its copies of the parent's ends; otherwise closing to_ would never give it end of input.
Driver::Driver() {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(HZ_INVOKE), nullptr};
  if (posix_spawn(&pid_, HZ_INVOKE, &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&actions);
  // Without closing out[1] here, read_line would never see EOF after the child exits.
  close(in[0]);
  close(out[1]);
  to_ = fdopen(in[1], "w");
  from_ = fdopen(out[0], "r");
}

Driver::~Driver() { finish(); }

// Closing to_ first gives the child end of input, so that it can exit before waitpid blocks.
// Nulling the streams, and exit_status resetting pid_, make a second call (the destructor after an
// explicit finish) close and wait for nothing and answer -1.
int Driver::finish() {
  if (to_) std::fclose(to_);
  if (from_) std::fclose(from_);
  to_ = from_ = nullptr;
  return exit_status();
}

std::string Driver::send_raw(const std::string& line) {
  std::fputs((line + "\n").c_str(), to_);
  std::fflush(to_);
  return read_line();
}

// Stops at a newline or at EOF; after the child has gone it answers a partial or empty line, on
// which json::parse in send_line throws.
std::string Driver::read_line() {
  std::string answer;
  int c;
  while ((c = std::fgetc(from_)) != EOF && c != '\n') answer += static_cast<char>(c);
  return answer;
}

void Driver::post(const std::string& cmd, const json& args) {
  std::fputs((json{{"cmd", cmd}, {"args", args}}.dump() + "\n").c_str(), to_);
  std::fflush(to_);
}

// Parsing without exceptions yields a discarded value for a bad line, so the bad line is reported
// and the test goes on.
json Driver::next() {
  std::string line = read_line();
  json a = json::parse(line, nullptr, false);
  EXPECT_FALSE(a.is_discarded()) << "answer line: " << line;
  return a;
}

int Driver::exit_status() {
  // A pid of 0 or less means that the child was never started or has already been reaped.
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t got = waitpid(pid_, &status, 0);
  pid_ = -1;
  return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

json Driver::call(const std::string& cmd, const json& args) {
  return send_line(json{{"cmd", cmd}, {"args", args}}.dump());
}

json Driver::ok(const std::string& cmd, const json& args) {
  json a = call(cmd, args);
  EXPECT_TRUE(a.contains("ok")) << cmd << " answered " << a.dump();
  return a.contains("ok") ? a["ok"] : json();
}

json Driver::err(const std::string& cmd, const json& args) {
  json a = call(cmd, args);
  EXPECT_TRUE(a.contains("err")) << cmd << " answered " << a.dump();
  return a.contains("err") ? a["err"] : json();
}

// Any state other than "running" ("done", "failed" or "missing") ends the wait; polling is every 5
// ms.
json Driver::wait(std::uint64_t id) {
  // A guard against a job that never ends, far above any job here.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (;;) {
    json status = ok("job_status", {{"id", id}});
    if (status["state"] != "running") return status;
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "job " << id << " still running";
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Each status line reads like "VmHWM:   1234 kB": the first word is compared with field + ":", the
// number after it is read, and the unit is ignored; any other line is skipped whole. It answers 0
// when the file or the field is absent.
std::uint64_t Driver::proc_status(const std::string& field) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string key;
  while (in >> key) {
    if (key == field + ":") {
      std::uint64_t value = 0;
      in >> value;
      return value;
    }
    std::getline(in, key);
  }
  return 0;
}

// Every character adds 6 bits to acc, and each time 8 are pending the oldest byte is emitted.
// "TWE=" gives 19, 22, 4: after "TW" 12 bits emit 77, after "E" 10 bits emit 97, and '=' stops the
// loop. Only the low 14 bits of acc are read, so its overflow does no harm.
std::vector<std::uint8_t> base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) break;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace hz::test
