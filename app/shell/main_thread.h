// The one way onto the main thread: every call that may come from a worker
// (answers, events) goes through here.
#pragma once

#include <functional>

namespace hz::shell {

// Runs fn on the main thread: at once when called there, else from the
// main loop.
void on_main_thread(std::function<void()> fn);

}  // namespace hz::shell
