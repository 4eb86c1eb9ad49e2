#include "shell/bridge.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>

#include "shell/main_thread.h"
#include "shell/names.h"

namespace hz::shell {

namespace {

// Set by the context's request_exit on the worker that delivers the call
// (install_update asks there, before it answers).
thread_local bool exit_requested = false;

struct ProgramTask {
  app::CommandCall call;
  Reply reply;
};

// The answer channel of one call: the first answer replies, later ones are
// dropped.
app::AnswerChannel channel_to(Reply reply) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [answered, reply = std::move(reply)](app::Answer a) {
    if (!answered->exchange(true)) reply(http_reply(a));
  };
}

}  // namespace

Bridge::Bridge(const AppConfig& config, app::CommandContext context, ProgramHandler handler)
    : permissions_(config.permissions), context_(std::move(context)), handler_(std::move(handler)) {
  context_.request_exit = [] { exit_requested = true; };
  // As many threads as calls in flight; idle ones are reused.
  workers_ = g_thread_pool_new(run_program_command, this, -1, FALSE, nullptr);
}

Bridge::~Bridge() {
  if (workers_) g_thread_pool_free(workers_, TRUE, FALSE);
}

void Bridge::add(std::string_view name, ShellCommand command) { shell_commands_.emplace(name, std::move(command)); }

void Bridge::call(const std::string& command, std::string_view body, Reply reply) {
  if (!call_log_.empty()) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    std::ofstream(call_log_, std::ios::app)
        << std::chrono::duration_cast<std::chrono::milliseconds>(now).count() << " " << command << "\n";
  }
  auto args = parse_body(body);
  if (!args) return reply(bridge_failure(STATUS_PLAIN_FAILURE, args.error()));

  if (command.starts_with(SHELL_PREFIX)) {
    auto found = shell_commands_.find(command);
    bool permitted = std::find(permissions_.begin(), permissions_.end(), command) != permissions_.end();
    if (found == shell_commands_.end() || !permitted)
      return reply(bridge_failure(STATUS_NOT_ALLOWED, std::string(FAIL_NOT_ALLOWED) + command));
    return found->second(*args, channel_to(std::move(reply)));
  }

  auto* task = new ProgramTask{{command, std::move(*args), {}}, std::move(reply)};
  g_thread_pool_push(workers_, task, nullptr);
}

void Bridge::run_program_command(void* data, void* raw_self) {
  std::unique_ptr<ProgramTask> task(static_cast<ProgramTask*>(data));
  auto* self = static_cast<Bridge*>(raw_self);
  Reply reply = task->reply;
  task->call.answer = channel_to(reply);
  std::string name = task->call.name;
  bool handled = false;
  try {
    handled = self->handler_(std::move(task->call), self->context_);
  } catch (...) {
    handled = true;  // the dispatcher answers its own failures; this only keeps the worker
  }
  if (!handled) reply(bridge_failure(STATUS_NOT_FOUND, std::string(FAIL_UNKNOWN_COMMAND) + name));
  if (exit_requested) {
    exit_requested = false;
    // Queued after the answer, so the answer is finished first.
    if (self->exit_handler_) on_main_thread(self->exit_handler_);
  }
}

}  // namespace hz::shell
