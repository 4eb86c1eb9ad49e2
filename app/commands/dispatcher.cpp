/*
 * Maps command names to handlers and runs one call. The 19 local commands are a fixed table of
 * lambdas, each taking from CommandContext only the state it needs. Commands from
 * update_commands() are wrapped so that they also receive the update settings and request_exit.
 * invoke_handler replaces the call's answer channel with one that records whether an answer went
 * out. It then runs the handler and, if an exception is thrown, answers a failure only when
 * nothing was answered yet.
 */
#include "commands/dispatcher.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "commands/job_bodies.h"
#include "commands/query.h"
#include "commands/services.h"
#include "update/update_commands.h"

namespace hz::app {

namespace {

using Handler = void (*)(CommandCall&, CommandContext&);

// Handler is a plain function pointer, so the lambdas in the table must not capture anything.
struct Command {
  std::string_view name;
  Handler run;
};

// The command layer's 19 commands; the update module names its four (see
// update_commands()). Names match byte for byte.
const std::array<Command, 19> kCommands = {{
    {"list_archive", [](CommandCall& c, CommandContext&) { list_archive(c); }},
    {"preview_entry", [](CommandCall& c, CommandContext&) { preview_entry(c); }},
    {"smart_destination", [](CommandCall& c, CommandContext&) { smart_destination(c); }},
    {"suggest_archive_name", [](CommandCall& c, CommandContext&) { suggest_archive_name(c); }},
    {"start_extract", [](CommandCall& c, CommandContext& x) { start_extract(c, x.jobs); }},
    {"start_compress", [](CommandCall& c, CommandContext& x) { start_compress(c, x.jobs); }},
    {"start_test", [](CommandCall& c, CommandContext& x) { start_test(c, x.jobs); }},
    {"start_repair", [](CommandCall& c, CommandContext& x) { start_repair(c, x.jobs); }},
    {"start_split", [](CommandCall& c, CommandContext& x) { start_split(c, x.jobs); }},
    {"start_join", [](CommandCall& c, CommandContext& x) { start_join(c, x.jobs); }},
    {"job_status", [](CommandCall& c, CommandContext& x) { job_status(c, x.jobs); }},
    {"cancel_job", [](CommandCall& c, CommandContext& x) { cancel_job(c, x.jobs); }},
    {"forget_job", [](CommandCall& c, CommandContext& x) { forget_job(c, x.jobs); }},
    {"detect_format", [](CommandCall& c, CommandContext&) { detect_format(c); }},
    {"list_dir", [](CommandCall& c, CommandContext&) { list_dir(c); }},
    {"path_info", [](CommandCall& c, CommandContext&) { path_info(c); }},
    {"platform_info", [](CommandCall& c, CommandContext&) { platform_info(c); }},
    {"take_launch", [](CommandCall& c, CommandContext& x) { take_launch(c, x.launch); }},
    {"install_finder_actions", [](CommandCall& c, CommandContext&) { install_finder_actions(c); }},
}};

using Run = std::function<void(CommandCall&, CommandContext&)>;

// What serves `name`, or nothing when it is not a command.
Run find_command(std::string_view name) {
  // A linear search over the local table first, so a local name would win over an update command
  // with the same name.
  for (const auto& command : kCommands)
    if (command.name == name) return command.run;
  for (const auto& command : update_commands())
    if (command.name == name)
      return [run = command.run](CommandCall& c, CommandContext& x) { run(c, x.update_settings, x.request_exit); };
  // An empty std::function, which invoke_handler tests as false.
  return nullptr;
}

}  // namespace

void take_launch(CommandCall& call, LaunchState& launch) {
  call.reply(Answer::ok(serialize_launch_request(take_launch_request(launch))));
}

bool invoke_handler(CommandCall call, CommandContext& context) {
  Run run = find_command(call.name);
  if (!run) return false;
  // Shared and atomic because the wrapped channel may be copied and called from another thread,
  // possibly after invoke_handler has returned.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The original channel is moved out and replaced, so every reply the handler makes passes
  // through the wrapper and sets the flag.
  AnswerChannel channel = std::move(call.answer);
  call.answer = [answered, channel](Answer a) {
    answered->store(true);
    if (channel) channel(std::move(a));
  };
  try {
    // If the handler answered before throwing, the exception is swallowed and nothing more is
    // sent.
    run(call, context);
  } catch (const std::exception& e) {
    // Out of memory and the like: the call still gets its one answer.
    if (!answered->load())
      call.reply(Answer::failure(json(std::string("command ") + call.name + " failed: " + e.what())));
  }
  // Also true when the handler threw, since the call has been answered either way.
  return true;
}

}  // namespace hz::app
