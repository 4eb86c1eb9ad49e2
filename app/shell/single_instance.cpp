/*
 * Keeps one instance per session over D-Bus. A new start first asks the bus whether the identifier
 * is owned; if it is, it sends its arguments and working folder through CommandLine and exits with
 * code 0. A watchdog thread ends the process after HANDOVER_LIMIT if no answer comes. The running
 * instance forwards only remote command lines to its callback.
 */
#include "shell/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>

namespace hz::shell {

namespace {

// The object path GApplication exports for an identifier.
std::string object_path(const std::string& identifier) {
  // Example: "a.b-c" becomes "/a/b_c".
  std::string path = "/" + identifier;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

[[noreturn]] void end_process() {
  std::fflush(nullptr);
  // Output is flushed first because _exit skips atexit handlers and destructors.
  _exit(0);
}

// Without a watchdog thread the hand-over waits for the running instance
// as long as the bus lets it.
void start_watchdog() {
  try {
    std::thread([] {
      std::this_thread::sleep_for(HANDOVER_LIMIT);
      end_process();
    }).detach();
  } catch (const std::system_error&) {
  }
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  // The instance's own command line is answered with 0 and not forwarded.
  if (!g_application_command_line_get_is_remote(command_line)) return 0;  // our own start
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  (*static_cast<SecondStartCallback*>(data))(std::move(args), cwd ? cwd : "");
  return 0;
}

}  // namespace

void hand_over_if_running(const std::string& identifier, const std::vector<std::string>& args) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // The question may take at most HANDOVER_LIMIT; a failed or late answer counts as not running,
  // and this start goes on as its own instance.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, static_cast<int>(HANDOVER_LIMIT.count()), nullptr, nullptr);
  gboolean running = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &running);
    g_variant_unref(reply);
  }
  if (running) hand_over(bus, identifier, args);
  g_object_unref(bus);
}

void hand_over(GDBusConnection* bus, const std::string& identifier, const std::vector<std::string>& args) {
  // The message leaves at once; only the wait for the answer can hang.
  start_watchdog();
  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE("aay"));
  // Each argument goes as a byte string, not as text.
  for (const auto& a : args) g_variant_builder_add_value(&argv, g_variant_new_bytestring(a.c_str()));
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  gchar* cwd = g_get_current_dir();
  g_variant_builder_add(&platform, "{sv}", "cwd", g_variant_new_bytestring(cwd));
  g_free(cwd);
  std::string path = object_path(identifier);
  std::string command_line_path = path + "/CommandLine";
  GVariant* reply =
      g_dbus_connection_call_sync(bus, identifier.c_str(), path.c_str(), "org.gtk.Application", "CommandLine",
                                  g_variant_new("(oaaya{sv})", command_line_path.c_str(), &argv, &platform), nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  // The process ends whether or not the call succeeded.
  end_process();
}

void receive_second_starts(GApplication* app, SecondStartCallback* callback) {
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), callback);
}

}  // namespace hz::shell
