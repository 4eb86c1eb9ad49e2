// Work that runs beside the thread delivering commands: one detached thread
// per piece of work, with the stack size every worker here uses.
#pragma once

#include <functional>

namespace hz::app {

// Starts `work` on a detached thread with a 2 MiB stack. False when the
// system refuses the thread; `work` has not run then. Nothing may leave
// `work`: it catches what it throws.
bool start_detached(std::function<void()> work);

}  // namespace hz::app
