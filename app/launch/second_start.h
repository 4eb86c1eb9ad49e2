// A later start of the program, in the running instance: its arguments
// become a launch request that the page receives as the event "launch".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hz::app {

inline constexpr std::string_view LAUNCH_EVENT = "launch";
inline constexpr std::size_t LAUNCH_THREAD_STACK = 2 * 1024 * 1024;

// Sends an event (name, JSON payload) to the page; callable from any thread.
using EventSender = std::function<void(std::string_view name, std::string payload)>;

// Parses the forwarded arguments (program path first), running the
// selection step when it applies, and sends the request as LAUNCH_EVENT.
void emit_launch(const std::vector<std::string>& args, const EventSender& send);

// Runs emit_launch on a thread of its own (LAUNCH_THREAD_STACK, never
// joined). When no thread can be started it runs on the caller's.
void start_emit_launch(std::vector<std::string> args, EventSender send);

}  // namespace hz::app
