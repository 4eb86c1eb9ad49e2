// Runs hz-invoke as a child process and talks to it one line at a time.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hz::test {

using json = nlohmann::json;

class Driver {
 public:
  Driver();
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Sends one request line and reads the answer line, as it came and parsed.
  std::string send_raw(const std::string& line);
  std::string read_line();
  json send_line(const std::string& line) { return json::parse(send_raw(line)); }
  // The answer line of one call, as it came (key order kept).
  std::string raw(const std::string& cmd, const json& args = json::object()) {
    return send_raw(json{{"cmd", cmd}, {"args", args}}.dump());
  }
  json call(const std::string& cmd, const json& args = json::object());

  // The answer under "ok"; fails the test for any other answer.
  json ok(const std::string& cmd, const json& args = json::object());
  // The value under "err".
  json err(const std::string& cmd, const json& args = json::object());

  // Polls job_status until the job is no longer running.
  json wait(std::uint64_t id);

  // Sends a request without reading its answer, for calls that answer
  // later (a download); `next` reads the next answer line, whichever call
  // it belongs to.
  void post(const std::string& cmd, const json& args = json::object());
  json next();

  // Waits for the driver to end (it ends by itself after install_update)
  // and answers its exit status, or -1 when it did not exit normally.
  int exit_status();

  // A number from the driver's /proc/<pid>/status, such as "Threads" or
  // "VmHWM" (its peak memory in KiB); 0 when it cannot be read.
  std::uint64_t proc_status(const std::string& field) const;
  // Closes its input and answers exit_status(). A sanitizer that reported
  // something makes the status non-zero.
  int finish();

 private:
  int pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

std::vector<std::uint8_t> base64_decode(const std::string& text);

}  // namespace hz::test
