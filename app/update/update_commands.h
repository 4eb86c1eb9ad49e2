// The update commands: check_update, download_update, update_progress and
// install_update, served over the HTTPS client. The dispatcher serves them
// from update_commands() with the settings and request_exit of the context
// that delivers the call.
//
// The window shell and hz-invoke set the settings once, at start-up:
//   context.request_exit = ...;   // see CommandContext
//   enable_update_commands(context, update_settings_from_environment());
// check_update and download_update answer later, from a worker thread,
// through the call's AnswerChannel; update_progress and install_update
// answer at once, on the thread that delivers the call.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "commands/dispatcher.h"
#include "update/update_settings.h"

namespace hz::app {

struct UpdateCommand {
  std::string_view name;
  void (*run)(CommandCall& call, const UpdateSettings& settings, const std::function<void()>& request_exit);
};

// The four update commands, each named once.
std::span<const UpdateCommand> update_commands();

// Sets context.update_settings and prepares the HTTPS client. The
// request_exit of the context that delivers an install_update call is read
// when that call runs, so the context may be copied before or after this.
void enable_update_commands(CommandContext& context, UpdateSettings settings);

// One call of an update command (a name of update_commands(); any other
// name is left unanswered). Argument failures answer first, before any
// work starts.
void serve_update_command(CommandCall& call, const UpdateSettings& settings, const std::function<void()>& request_exit);

}  // namespace hz::app
