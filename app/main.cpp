// halvern-zip: the program. `run` turns the process arguments into the
// launch request, assembles the window shell with its plug-ins, the shared
// state and the command handler, and hands the main thread to the event loop.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/allocator.h"
#include "commands/dispatcher.h"
#include "commands/json_forms.h"
#include "launch/launch_args.h"
#include "launch/second_start.h"
#include "shell/app_shell.h"
#include "shell/config.h"
#include "shell/names.h"
#include "shell/window.h"
#include "update/update_commands.h"
#include "utf8.h"

namespace {

using hz::shell::AppConfig;

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
constexpr int kStartFailure = 101;

// The process arguments as the C runtime hands them to initialisers.
int g_argc = 0;
char** g_argv = nullptr;
void keep_arguments(int argc, char** argv, char**) {
  g_argc = argc;
  g_argv = argv;
}
[[gnu::used, gnu::section(".init_array")]] void (*const keep_arguments_at_start)(int, char**, char**) = keep_arguments;

[[noreturn]] void stop(int code) {
  std::fflush(nullptr);
  _exit(code);
}

[[noreturn]] void start_failed(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  stop(kStartFailure);
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  for (int i = 0; i < g_argc; ++i) {
    std::string arg = g_argv[i];
    // Quoted and escaped, so the message stays on one line.
    if (!hz::is_valid_utf8(arg))
      start_failed(std::string(hz::shell::TEXT_NOT_UTF8) + hz::app::to_text(hz::app::json(hz::lossy_utf8(arg))));
    args.push_back(std::move(arg));
  }
  return args;
}

struct ConfigJob {
  AppConfig config;
  bool done = false;
};

void* build_config_thread(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->config = hz::shell::build_config();
    job->done = true;
  } catch (...) {
  }
  return nullptr;
}

// Built on a thread of its own with an 8 MiB stack, joined before use.
AppConfig build_config_on_thread() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_t thread;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, kConfigThreadStack);
  if (rc == 0) rc = pthread_create(&thread, &attr, build_config_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) start_failed(std::string(hz::shell::TEXT_CONFIG_THREAD) + ": " + std::strerror(rc));
  pthread_setname_np(thread, "hz-config");
  pthread_join(thread, nullptr);
  if (!job.done) start_failed(std::string(hz::shell::TEXT_CONFIG_FAILED));
  return std::move(job.config);
}

// A later start, in the running instance: its request goes to the page from
// a thread of its own, and the window comes to the front.
void on_second_instance(hz::shell::Application& app, std::vector<std::string> args, std::string /*cwd*/) {
  hz::app::start_emit_launch(
      std::move(args), [&app](std::string_view name, std::string payload) { app.emit(name, std::move(payload)); });
  if (hz::shell::Window* window = app.window("main")) window->present();
}

[[noreturn]] void run() {
  // 1. The arguments, the program's path first.
  std::vector<std::string> args = process_arguments();
  // 2. The launch request (may run the selection step).
  hz::app::LaunchRequest request = hz::app::parse_launch(args);
  // 3-6. The shell's builder and its plug-ins.
  hz::shell::ShellBuilder builder;
  builder.single_instance(on_second_instance);
  builder.dialogs();
  builder.opener();
  // 7-8. The shared state. It lives as long as the process: job threads may
  // still use it while the process ends.
  auto* jobs = new hz::app::Jobs();
  builder.manage(*jobs);
  auto* launch = new hz::app::LaunchState();
  launch->request = std::move(request);
  builder.manage(*launch);
  // 9. The program's command handler, the update commands among them.
  builder.invoke_handler(hz::app::invoke_handler);
  builder.prepare_context([](hz::app::CommandContext& context) {
    hz::app::enable_update_commands(context, hz::app::update_settings_from_environment());
  });
  // 10. The fixed configuration, on its own thread.
  AppConfig config = build_config_on_thread();
  // 11. The application and its window; a later start hands over here.
  auto app = builder.build(config, args);
  if (!app) start_failed(std::string(hz::shell::TEXT_BUILD_FAILED) + ": " + app.error());
  // 12. The event loop. Job threads are cut off, not waited for.
  stop((*app)->run());
}

}  // namespace

int main() {
  hz::app::tune_allocator();
  run();
}
