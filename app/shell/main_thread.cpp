/*
 * Runs a function on the main loop's default context.
 */
#include "shell/main_thread.h"

#include <glib.h>

namespace hz::shell {

namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void on_main_thread(std::function<void()> fn) {
  // The heap copy of fn is deleted by drop after run_once has called it.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), drop);
}

}  // namespace hz::shell
