// The command bridge: a call from the page (a command name and its JSON
// body) goes to the shell's own commands or to the program's handler, and
// its one answer comes back as an HTTP reply. Program commands run on worker
// threads so that none blocks the main loop; shell commands run on the main
// thread and may answer later (dialogs).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "shell/bridge_http.h"
#include "shell/config.h"

typedef struct _GThreadPool GThreadPool;

namespace hz::shell {

// Finishes one request; callable once, from any thread.
using Reply = std::function<void(HttpReply)>;
using ShellCommand = std::function<void(const app::json& args, app::AnswerChannel answer)>;
using ProgramHandler = std::function<bool(app::CommandCall, app::CommandContext&)>;

class Bridge {
 public:
  Bridge(const AppConfig& config, app::CommandContext context, ProgramHandler handler);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Called (on the main thread) when a command asked the application to
  // end, after that command's answer.
  void on_exit_request(std::function<void()> handler) { exit_handler_ = std::move(handler); }
  // Notes each call's arrival in this file.
  void log_calls_to(std::string path) { call_log_ = std::move(path); }
  // A shell command; refused unless the configuration permits it.
  void add(std::string_view name, ShellCommand command);
  // Main thread.
  void call(const std::string& command, std::string_view body, Reply reply);

 private:
  static void run_program_command(void* task, void* self);

  std::vector<std::string> permissions_;
  std::map<std::string, ShellCommand, std::less<>> shell_commands_;
  app::CommandContext context_;
  ProgramHandler handler_;
  GThreadPool* workers_ = nullptr;
  std::string call_log_;
  std::function<void()> exit_handler_;
};

}  // namespace hz::shell
