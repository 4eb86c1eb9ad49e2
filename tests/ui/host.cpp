// hz-ui-host: the loopback host the browser tests load the page from. It
// serves the page's four files with the window's content policy and hands
// POST /ipc/<command> to the same dispatcher as the window, with the same
// answer encoding: a JSON answer is 200 application/json, raw bytes are 200
// application/octet-stream, a failure is a non-2xx status with the failure
// value as JSON, and an unknown command is 404 with a JSON text.
//
// The shell's own commands (native dialogs, opener, window title, event
// registration) are answered by a scripted fake: the test queues the dialog
// answers with POST /test/dialog-answers (a JSON array, one value per
// dialog; an empty queue answers null, a cancel) and reads what the page
// asked for with GET /test/calls. POST /test/reset clears both.
//
// The update commands are served with the settings of the environment
// (HZ_UPDATE_HOST, HZ_UPDATE_CA_BUNDLE, HZ_UPDATE_TIMEOUT). When
// install_update asks the application to end, the host stays up and
// records {"cmd": "app.exit"} among the calls instead.
//
// Usage: hz-ui-host <page folder> (build/page). Prints "port <n>" once
// listening on 127.0.0.1 and serves until stdin closes.
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "commands/dispatcher.h"
#include "shell/bridge_http.h"
#include "update/update_commands.h"

namespace {

using hz::app::Answer;
using hz::app::json;

constexpr const char* kPolicy =
    "default-src 'self' ipc:; img-src 'self' blob: data:; media-src 'self' blob:; object-src 'self' blob:; "
    "frame-src 'self' blob:; style-src 'self' 'unsafe-inline'; script-src 'self'";

const std::map<std::string, std::string> kPageFiles = {
    {"index.html", "text/html; charset=utf-8"},
    {"app.js", "text/javascript; charset=utf-8"},
    {"style.css", "text/css; charset=utf-8"},
    {"logo.svg", "image/svg+xml"},
};

void set_policy_headers(httplib::Response& res) {
  res.set_header("Content-Security-Policy", kPolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The scripted stand-in for the window's native parts.
class FakeShell {
 public:
  void queue_answers(const json& answers) {
    std::lock_guard guard(lock_);
    for (const auto& a : answers) dialog_answers_.push_back(a);
  }
  void reset() {
    std::lock_guard guard(lock_);
    dialog_answers_.clear();
    calls_ = json::array();
  }
  void record(const std::string& name) {
    std::lock_guard guard(lock_);
    calls_.push_back({{"cmd", name}, {"args", nullptr}});
  }
  json calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  // The answer to a shell command, or nothing when the name is not one.
  std::optional<json> answer(const std::string& name, const json& args) {
    static const std::set<std::string> known = {
        "shell.dialog.open",     "shell.dialog.save",   "shell.dialog.message",   "shell.opener.open_path",
        "shell.opener.open_url", "shell.opener.reveal", "shell.window.set_title", "shell.event.listen"};
    if (!known.count(name)) return std::nullopt;
    std::lock_guard guard(lock_);
    calls_.push_back({{"cmd", name}, {"args", args}});
    if (name == "shell.dialog.open" || name == "shell.dialog.save") {
      if (dialog_answers_.empty()) return json(nullptr);
      json a = dialog_answers_.front();
      dialog_answers_.pop_front();
      return a;
    }
    return json(nullptr);
  }

 private:
  std::mutex lock_;
  std::deque<json> dialog_answers_;
  json calls_ = json::array();
};

// Hands one call to the dispatcher and waits for its one answer, which may
// come from another thread. Calls go in one at a time, as they do from the
// window's main thread.
class Bridge {
 public:
  explicit Bridge(std::function<void()> request_exit) : context_{jobs_, launch_, {}, std::move(request_exit)} {
    hz::app::enable_update_commands(context_, hz::app::update_settings_from_environment());
  }

  // Nothing when the name is not a command.
  std::optional<Answer> invoke(const std::string& name, json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::future<Answer> future = promise->get_future();
    hz::app::CommandCall call;
    call.name = name;
    call.args = std::move(args);
    call.answer = [promise, answered](Answer a) {
      if (!answered->exchange(true)) promise->set_value(std::move(a));
    };
    {
      std::lock_guard guard(lock_);
      if (!hz::app::invoke_handler(std::move(call), context_)) return std::nullopt;
    }
    return future.get();
  }

 private:
  std::mutex lock_;
  hz::app::Jobs jobs_;
  hz::app::LaunchState launch_;
  hz::app::CommandContext context_;
};

// With the charset named, httplib leaves the answer uncompressed (it
// compresses a bare "application/json" for a browser that accepts it),
// as the window's bridge does: a large listing is not held up by Brotli.
void answer_json(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "application/json; charset=utf-8");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hz-ui-host <page folder>\n");
    return 2;
  }
  const std::filesystem::path ui_dir = argv[1];
  FakeShell shell;
  Bridge bridge([&shell] { shell.record("app.exit"); });
  httplib::Server server;
  // Every idle keep-alive connection of the browser holds a worker: enough
  // of them that a new page never waits for an old connection to time out.
  server.new_task_queue = [] { return new httplib::ThreadPool(48); };
  server.set_keep_alive_timeout(1);

  auto serve_file = [&](const std::string& name, httplib::Response& res) {
    auto type = kPageFiles.find(name);
    set_policy_headers(res);
    if (type == kPageFiles.end() || !std::filesystem::exists(ui_dir / name)) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_content(read_file(ui_dir / name), type->second.c_str());
  };
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) { serve_file("index.html", res); });
  server.Get(R"(/([^/]+))",
             [&](const httplib::Request& req, httplib::Response& res) { serve_file(req.matches[1].str(), res); });

  server.Post(R"(/ipc/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1].str();
    auto parsed = hz::shell::parse_body(req.body);
    if (!parsed) return answer_json(res, hz::shell::STATUS_PLAIN_FAILURE, json(parsed.error()).dump());
    json args = std::move(*parsed);
    if (auto fake = shell.answer(name, args)) return answer_json(res, 200, fake->dump());
    auto answer = bridge.invoke(name, std::move(args));
    // The window's encoding of answers and failures (statuses included).
    auto reply = answer ? hz::shell::http_reply(*answer)
                        : hz::shell::bridge_failure(hz::shell::STATUS_NOT_FOUND, "unknown command: " + name);
    if (reply.content_type == hz::shell::JSON_TYPE) return answer_json(res, reply.status, reply.body);
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type.c_str());
  });

  server.Post("/test/dialog-answers", [&](const httplib::Request& req, httplib::Response& res) {
    json answers = json::parse(req.body, nullptr, false);
    if (!answers.is_array()) return answer_json(res, 400, json("a JSON array of answers").dump());
    shell.queue_answers(answers);
    answer_json(res, 200, "null");
  });
  server.Get("/test/calls",
             [&](const httplib::Request&, httplib::Response& res) { answer_json(res, 200, shell.calls().dump()); });
  server.Post("/test/reset", [&](const httplib::Request&, httplib::Response& res) {
    shell.reset();
    answer_json(res, 200, "null");
  });

  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "hz-ui-host: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::thread serving([&] { server.listen_after_bind(); });
  std::printf("port %d\n", port);
  std::fflush(stdout);
  // The test ends the host by closing its stdin (or killing it).
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  server.stop();
  serving.join();
  return 0;
}
