// The back end's single entry point: recognises the command names, reads
// each command's arguments and answers through the call.
#pragma once

#include <functional>

#include "commands/call.h"
#include "commands/jobs.h"
#include "launch/launch_state.h"
#include "update/update_settings.h"

namespace hz::app {

// The shared application state the commands reach.
struct CommandContext {
  Jobs& jobs;
  LaunchState& launch;
  // Where the update commands look for updates (see
  // update/update_commands.h); the built-in settings unless start-up sets
  // others. The context may be copied: nothing here holds its address.
  UpdateSettings update_settings;
  // Ends the application with exit code 0 once the call being delivered has
  // answered, and returns at once. install_update calls it, on the thread
  // that delivered its call, after the installer has started and before it
  // answers null. The window shell sets it to quit its event loop; hz-invoke
  // ends its process with code 0 after writing that answer. Unset, the
  // update is refused before anything starts.
  std::function<void()> request_exit = {};
};

// True when the name is a command, after it has answered (or, for the
// update commands that answer later, after it has started). False for any
// other name: the call is dropped unanswered and the caller answers it.
bool invoke_handler(CommandCall call, CommandContext& context);

void take_launch(CommandCall& call, LaunchState& launch);

}  // namespace hz::app
