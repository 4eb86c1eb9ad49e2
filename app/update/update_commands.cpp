/*
 * Serves the four update commands by name from a fixed table. serve_update_command finds the
 * call's name and runs the matching function with the context's settings and request_exit; an
 * unknown name gets no answer. check_update and download_update read their arguments, then hand
 * the blocking work to a detached worker through answer_later, which replies over a copy of the
 * call's channel. install_update starts the installer, asks the program to end and answers at
 * once.
 */
#include "update/update_commands.h"

#include <memory>

#include "commands/threads.h"
#include "update/download.h"
#include "update/https_get.h"
#include "update/install.h"
#include "update/version_info.h"

namespace hz::app {

namespace {

constexpr const char* kCannotEnd = "This program can't end itself here, so the update was not started";

template <class T>
Answer answer_of(const Expected<T, std::string>& r) {
  // A failure becomes its text as a JSON string; a success is the value written out as JSON text.
  if (!r) return Answer::failure(json(r.error()));
  return Answer::ok(to_text(json(*r)));
}

// Runs `work` on a worker thread and answers the call with its result from
// there; the calling thread goes on at once.
template <class Work>
void answer_later(CommandCall& call, Work work) {
  // The worker captures a copy of the channel, not the call, so it can answer after the call is
  // gone.
  AnswerChannel channel = call.answer;
  bool started = start_detached([channel, work = std::move(work)]() mutable {
    Answer answer;
    try {
      answer = work();
    } catch (const std::exception& e) {
      answer = Answer::failure(json(std::string("the update task failed: ") + e.what()));
    }
    // With an empty channel the answer is dropped.
    if (channel) channel(std::move(answer));
  });
  // The call is refused here only when no thread could start; otherwise the worker answers.
  if (!started) reply_refusal(call, "the update task could not be started");
}

void check_update(CommandCall& call, const UpdateSettings& settings, const std::function<void()>&) {
  answer_later(call, [settings] { return answer_of(fetch_version_info(settings)); });
}

void download_update(CommandCall& call, const UpdateSettings& settings, const std::function<void()>&) {
  auto url = arg_text(call, "url");
  if (!url) return reply_refusal(call, url.error());
  auto sha256 = arg_text(call, "sha256");
  if (!sha256) return reply_refusal(call, sha256.error());
  auto size = arg_u64(call, "size");
  if (!size) return reply_refusal(call, size.error());
  // The arguments are captured by value because the worker outlives this frame.
  answer_later(call, [settings, url = *url, sha256 = *sha256, size = *size] {
    return answer_of(fetch_update_file(settings, url, sha256, size));
  });
}

void install_update(CommandCall& call, const UpdateSettings&, const std::function<void()>& request_exit) {
  auto path = arg_text(call, "path");
  if (!path) return reply_refusal(call, path.error());
  // Checked before the installer starts, so no installer runs while this program cannot end.
  if (!request_exit) return reply_refusal(call, kCannotEnd);
  if (auto started = start_installer(*path); !started) return reply_refusal(call, started.error());
  request_exit();
  // "null" answers after the exit request, once the installer has started.
  call.reply(Answer::ok("null"));
}

void update_progress(CommandCall& call, const UpdateSettings&, const std::function<void()>&) {
  call.reply(Answer::ok(to_text(update_progress_json())));
}

constexpr UpdateCommand kUpdateCommands[] = {
    {"check_update", check_update},
    {"download_update", download_update},
    {"update_progress", update_progress},
    {"install_update", install_update},
};

}  // namespace

std::span<const UpdateCommand> update_commands() { return kUpdateCommands; }

void serve_update_command(CommandCall& call, const UpdateSettings& settings,
                          const std::function<void()>& request_exit) {
  // A name matching no entry returns without any reply.
  for (const auto& command : kUpdateCommands)
    if (command.name == call.name) return command.run(call, settings, request_exit);
}

void enable_update_commands(CommandContext& context, UpdateSettings settings) {
  init_https_client();
  context.update_settings = std::move(settings);
}

}  // namespace hz::app
