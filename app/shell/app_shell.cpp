/*
 * Assembles the GTK and WebKit shell. ShellBuilder records the plug-ins, shared state and handler.
 * build checks them, hands over to a running instance when single-instance mode applies, and
 * registers the GTK application. It then wires the command bridge, the custom scheme, the window,
 * drag and drop, and the plug-in commands in that order, since each needs the earlier parts.
 * Application::Parts owns all of these, and the handlers hold references into it, so they stay
 * valid only while the Application lives. run enters the GTK loop; exit stores a code and quits
 * the loop from the main thread.
 */
#include "shell/app_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>

#include "shell/dialogs.h"
#include "shell/drops.h"
#include "shell/events.h"
#include "shell/main_thread.h"
#include "shell/names.h"
#include "shell/opener.h"
#include "shell/scheme.h"
#include "shell/single_instance.h"
#include "shell/test_switches.h"
#include "shell/window.h"

namespace hz::shell {

// Signal data and handlers refer into this object. It is reached through a unique_ptr, so its
// address stays fixed for the Application's lifetime.
struct Application::Parts {
  AppConfig config;
  TestSwitches switches;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  Events events;
  std::unique_ptr<Opener> opener;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<Scheme> scheme;
  std::unique_ptr<Window> window;
  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<Drops> drops;
  SecondStartCallback second_start;
  // -1 means no code was requested; run then returns the loop's own status.
  std::atomic<int> exit_code{-1};
};

namespace {

bool is_dialog_command(std::string_view name) {
  return name == CMD_DIALOG_OPEN || name == CMD_DIALOG_SAVE || name == CMD_DIALOG_MESSAGE;
}

bool is_opener_command(std::string_view name) {
  return name == CMD_OPEN_PATH || name == CMD_OPEN_URL || name == CMD_REVEAL;
}

// WebDriver drives the main window's web view.
WebKitWebView* automation_web_view(WebKitAutomationSession*, gpointer window) {
  return static_cast<Window*>(window)->web_view();
}

// Runs when a WebDriver session starts. It names the session after the product and answers each
// web-view request with the main window's view.
void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* parts = static_cast<Application::Parts*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, parts->config.product_name.c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_web_view), parts->window.get());
}

}  // namespace

ShellBuilder& ShellBuilder::single_instance(OnSecondInstance callback) {
  on_second_instance_ = callback;
  return *this;
}
ShellBuilder& ShellBuilder::dialogs() {
  dialogs_ = true;
  return *this;
}
ShellBuilder& ShellBuilder::opener() {
  opener_ = true;
  return *this;
}
ShellBuilder& ShellBuilder::manage(app::Jobs& jobs) {
  jobs_ = &jobs;
  return *this;
}
ShellBuilder& ShellBuilder::manage(app::LaunchState& launch) {
  launch_ = &launch;
  return *this;
}
ShellBuilder& ShellBuilder::invoke_handler(ProgramHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::prepare_context(std::function<void(app::CommandContext&)> prepare) {
  prepare_context_ = std::move(prepare);
  return *this;
}

Expected<std::unique_ptr<Application>, std::string> ShellBuilder::build(const AppConfig& config,
                                                                        const std::vector<std::string>& args) {
  // All three must be set before build; a missing one is returned as an error.
  if (!jobs_ || !launch_ || !handler_) return unexpected(std::string("the shared state or the handler is missing"));
  std::unique_ptr<Application> application(new Application());
  auto& p = *application->parts_;
  p.config = config;
  p.switches = read_test_switches();
  // Single-instance handling needs both a callback and the switch that allows it; otherwise each
  // start runs on its own.
  bool unique = on_second_instance_ && p.switches.unique;

  // A later start hands over before it needs a display.
  if (unique) hand_over_if_running(config.identifier, args);
  // gtk_init_check fails when there is no display; that failure is returned as an error instead of
  // aborting.
  if (!gtk_init_check(nullptr, nullptr)) return unexpected(std::string(TEXT_NO_DISPLAY));
  g_set_application_name(config.product_name.c_str());

  auto flags =
      static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | (unique ? 0 : G_APPLICATION_NON_UNIQUE));
  p.app = gtk_application_new(config.identifier.c_str(), flags);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(p.app), nullptr, &error)) {
    std::string text = error ? error->message : "registration failed";
    if (error) g_error_free(error);
    return unexpected(text);
  }
  // A remote registration means another instance is the primary one, and the arguments go to it
  // over D-Bus.
  if (g_application_get_is_remote(G_APPLICATION(p.app)))
    hand_over(g_application_get_dbus_connection(G_APPLICATION(p.app)), config.identifier, args);

  // Plug-ins' commands are permitted only when the plug-in is there.
  AppConfig permitted = config;
  // Commands of a plug-in that is not enabled are removed from the permission list, so they are
  // not permitted to the page.
  std::erase_if(permitted.permissions, [&](const std::string& name) {
    return (!dialogs_ && is_dialog_command(name)) || (!opener_ && is_opener_command(name));
  });
  app::CommandContext context{*jobs_, *launch_, {}};
  if (prepare_context_) prepare_context_(context);
  p.bridge = std::make_unique<Bridge>(permitted, std::move(context), handler_);
  Application* self = application.get();
  // Captures the raw pointer. The bridge belongs to the same Parts, so it does not outlive the
  // Application.
  p.bridge->on_exit_request([self] { self->exit(0); });
  if (p.switches.call_log) p.bridge->log_calls_to(*p.switches.call_log);
  p.opener = std::make_unique<Opener>(p.switches.opener_log);

  p.context = webkit_web_context_new();
  // The scheme serves pages through the bridge, so the bridge must exist first.
  p.scheme = std::make_unique<Scheme>(config.content_security_policy, *p.bridge);
  p.scheme->register_with(p.context);
  p.window = std::make_unique<Window>(p.app, config.window, p.context, p.switches.automation, p.events, *p.opener);
  if (p.switches.automation) {
    webkit_web_context_set_automation_allowed(p.context, TRUE);
    g_signal_connect(p.context, "automation-started", G_CALLBACK(automation_started), &p);
  }
  p.drops = std::make_unique<Drops>(p.events);
  p.drops->attach(GTK_WIDGET(p.window->web_view()));

  Bridge& bridge = *p.bridge;
  // Subscribes the page to a named event. Malformed arguments are ignored and still answered with
  // null, so a listen call never reports failure.
  bridge.add(CMD_EVENT_LISTEN, [&p](const app::json& args, app::AnswerChannel answer) {
    if (args.is_object() && args.contains("event") && args["event"].is_string())
      p.events.listen(args["event"].get<std::string>());
    answer(app::Answer::ok("null"));
  });
  bridge.add(CMD_SET_TITLE, [&p](const app::json& a, app::AnswerChannel r) { p.window->set_title(a, std::move(r)); });
  if (dialogs_) {
    p.dialogs = std::make_unique<Dialogs>(p.window->gtk_window(), p.switches.dialog_answers);
    bridge.add(CMD_DIALOG_OPEN, [&p](const app::json& a, app::AnswerChannel r) { p.dialogs->open(a, std::move(r)); });
    bridge.add(CMD_DIALOG_SAVE, [&p](const app::json& a, app::AnswerChannel r) { p.dialogs->save(a, std::move(r)); });
    bridge.add(CMD_DIALOG_MESSAGE,
               [&p](const app::json& a, app::AnswerChannel r) { p.dialogs->message(a, std::move(r)); });
  }
  if (opener_) {
    bridge.add(CMD_OPEN_PATH, [&p](const app::json& a, app::AnswerChannel r) { p.opener->open_path(a, std::move(r)); });
    bridge.add(CMD_OPEN_URL, [&p](const app::json& a, app::AnswerChannel r) { p.opener->open_url(a, std::move(r)); });
    bridge.add(CMD_REVEAL, [&p](const app::json& a, app::AnswerChannel r) { p.opener->reveal(a, std::move(r)); });
  }

  if (on_second_instance_) {
    OnSecondInstance callback = on_second_instance_;
    p.second_start = [self, callback](std::vector<std::string> a, std::string cwd) {
      callback(*self, std::move(a), std::move(cwd));
    };
    // Passes the address of p.second_start, which must stay in place for as long as second starts
    // can arrive.
    receive_second_starts(G_APPLICATION(p.app), &p.second_start);
  }
  p.window->show();
  return application;
}

Application::Application() : parts_(std::make_unique<Parts>()) {}

Application::~Application() = default;

int Application::run() {
  int status = g_application_run(G_APPLICATION(parts_->app), 0, nullptr);
  // A code set by exit wins over the loop's own return status.
  int asked = parts_->exit_code.load();
  return asked >= 0 ? asked : status;
}

void Application::exit(int code) {
  parts_->exit_code.store(code);
  GApplication* app = G_APPLICATION(parts_->app);
  // The code is stored before the quit is posted to the main thread, so exit can be called from
  // any thread and run still sees the code.
  on_main_thread([app] { g_application_quit(app); });
}

Window* Application::window(std::string_view label) {
  // Only the one main window is held; any other label, or no window yet, gives null.
  return parts_->window && parts_->window->label() == label ? parts_->window.get() : nullptr;
}

void Application::emit(std::string_view name, std::string payload) { parts_->events.emit(name, std::move(payload)); }

}  // namespace hz::shell
