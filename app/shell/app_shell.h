// The window shell as the program assembles it: a builder that takes the
// plug-ins (single instance, dialogs, opener), the shared state and the
// program's command handler, then builds the application with its one
// window from the fixed configuration.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "result.h"
#include "shell/bridge.h"
#include "shell/config.h"

typedef struct _GtkApplication GtkApplication;

namespace hz::shell {

class Window;
class Events;
class Application;

// Runs in the running instance for each later start: the application, the
// later start's argument list and its working folder.
using OnSecondInstance = void (*)(Application& app, std::vector<std::string> args, std::string cwd);

class ShellBuilder {
 public:
  ShellBuilder& single_instance(OnSecondInstance callback);
  ShellBuilder& dialogs();
  ShellBuilder& opener();
  ShellBuilder& manage(app::Jobs& jobs);
  ShellBuilder& manage(app::LaunchState& launch);
  ShellBuilder& invoke_handler(ProgramHandler handler);
  // Completes the commands' context (the update commands) once it is made.
  ShellBuilder& prepare_context(std::function<void(app::CommandContext&)> prepare);

  // Builds the application (a later start hands over here and ends) and
  // creates its window. The error is the shell's description.
  Expected<std::unique_ptr<Application>, std::string> build(const AppConfig& config,
                                                            const std::vector<std::string>& args);

 private:
  OnSecondInstance on_second_instance_ = nullptr;
  bool dialogs_ = false;
  bool opener_ = false;
  app::Jobs* jobs_ = nullptr;
  app::LaunchState* launch_ = nullptr;
  ProgramHandler handler_;
  std::function<void(app::CommandContext&)> prepare_context_;
};

class Application {
 public:
  struct Parts;  // the shell's pieces, in app_shell.cpp
  ~Application();
  // The event loop, until the last window closes; its exit code.
  int run();
  // The window with this label, or null.
  Window* window(std::string_view label);
  // Sends an event to the page; any thread.
  void emit(std::string_view name, std::string payload);
  // Ends the event loop; run() then gives this code. Any thread.
  void exit(int code);

 private:
  friend class ShellBuilder;
  Application();
  std::unique_ptr<Parts> parts_;
};

}  // namespace hz::shell
