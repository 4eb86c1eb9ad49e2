// One running instance per session: a later start hands its argument list
// and working folder to the running one over D-Bus (org.gtk.Application's
// CommandLine) and ends with exit code 0, also when the running instance
// does not answer (a watchdog ends it after HANDOVER_LIMIT). Without a
// session bus each start is its own instance.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

typedef struct _GApplication GApplication;
typedef struct _GDBusConnection GDBusConnection;

namespace hz::shell {

inline constexpr std::chrono::milliseconds HANDOVER_LIMIT{1000};

// Called on the main thread of the running instance, once per later start.
using SecondStartCallback = std::function<void(std::vector<std::string> args, std::string cwd)>;

// Before registering: when an instance with this identifier runs, hands the
// arguments over and ends the process; otherwise returns.
void hand_over_if_running(const std::string& identifier, const std::vector<std::string>& args);

// Hands the arguments over and ends the process with exit code 0.
[[noreturn]] void hand_over(GDBusConnection* bus, const std::string& identifier, const std::vector<std::string>& args);

// In the running instance: later starts reach the callback (the callback
// must outlive the application); the instance's own command line is ignored.
void receive_second_starts(GApplication* app, SecondStartCallback* callback);

}  // namespace hz::shell
