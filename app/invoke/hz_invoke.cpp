// hz-invoke: drives the command layer without a window. Reads one JSON
// request per line, {"cmd": name, "args": value}, and writes one line per
// answer: {"ok": answer}, {"bytes": base64}, {"err": value} or
// {"unhandled": true}. Jobs run on their own threads as in the program.
// The update commands are served with the settings of the environment (see
// update/update_settings.h); after install_update has started an installer,
// the driver ends with exit code 0 once its answer is written, cutting off
// whatever still runs.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "commands/allocator.h"
#include "commands/dispatcher.h"
#include "update/update_commands.h"

namespace {

using hz::app::Answer;
using hz::app::json;

std::string base64(const std::vector<std::uint8_t>& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (std::size_t rest = data.size() - i) {
    std::uint32_t v = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Answers may come from other threads (the update commands); each is one
// whole line.
class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard guard(lock_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void begin() {
    std::lock_guard guard(lock_);
    ++pending_;
  }
  void end() {
    std::lock_guard guard(lock_);
    --pending_;
    idle_.notify_all();
  }
  // Ends the process with code 0 between two answer lines.
  [[noreturn]] void exit_now() {
    std::lock_guard guard(lock_);
    std::fflush(stdout);
    std::_Exit(0);
  }
  // Waits for the answers still owed before leaving.
  void drain() {
    std::unique_lock guard(lock_);
    idle_.wait(guard, [&] { return pending_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable idle_;
  int pending_ = 0;
};

std::string answer_line(const Answer& a) {
  switch (a.kind) {
    case Answer::Kind::Json:
      return "{\"ok\":" + a.text + "}";
    case Answer::Kind::Bytes:
      return "{\"bytes\":\"" + base64(a.bytes) + "\"}";
    case Answer::Kind::Failure:
      return "{\"err\":" + a.text + "}";
  }
  return "{\"err\":null}";
}

}  // namespace

int main() {
  hz::app::tune_allocator();
  std::ios::sync_with_stdio(false);
  hz::app::Jobs jobs;
  hz::app::LaunchState launch;
  hz::app::CommandContext context{jobs, launch, {}, {}};
  bool exit_requested = false;
  context.request_exit = [&exit_requested] { exit_requested = true; };
  hz::app::enable_update_commands(context, hz::app::update_settings_from_environment());
  Output out;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      out.line(R"({"err":"a request is one JSON object {\"cmd\": name, \"args\": value} per line"})");
      continue;
    }
    hz::app::CommandCall call;
    call.name = request["cmd"].get<std::string>();
    call.args = request.contains("args") ? request["args"] : json::object();
    out.begin();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    call.answer = [&out, answered](Answer a) {
      if (answered->exchange(true)) return;
      out.line(answer_line(a));
      out.end();
    };
    if (!hz::app::invoke_handler(std::move(call), context)) {
      out.line(R"({"unhandled":true})");
      out.end();
    }
    if (exit_requested) out.exit_now();
  }
  out.drain();
  return 0;
}
