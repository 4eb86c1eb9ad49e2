/*
 * Delivers named events to the page on the main thread; events nobody listens for are either held
 * in order or dropped, by the caller's choice.
 */
#include "shell/events.h"

#include <webkit2/webkit2.h>

#include "commands/json_forms.h"
#include "shell/main_thread.h"

namespace hz::shell {

void Events::emit(std::string_view name, std::string payload, Delivery delivery) {
  // The name is copied because the view may not outlive the deferred call.
  on_main_thread([this, name = std::string(name), payload = std::move(payload), delivery] {
    if (listened_.contains(name)) return deliver(name, payload);
    if (delivery == Delivery::Hold) held_.emplace_back(name, payload);
  });
}

void Events::listen(const std::string& name) {
  listened_.insert(name);
  std::deque<std::pair<std::string, std::string>> still_held;
  for (auto& [event, payload] : held_) {
    // Held events for this name are delivered in the order they came; the others keep their order.
    if (event == name)
      deliver(event, payload);
    else
      still_held.emplace_back(std::move(event), std::move(payload));
  }
  held_ = std::move(still_held);
}

// Only the listened names are forgotten; held events stay for the new page.
void Events::page_started() { listened_.clear(); }

void Events::deliver(const std::string& name, const std::string& payload) {
  if (!view_) return;
  // The name is JSON-quoted; the payload is already JSON text and goes in as is.
  std::string script = "window.hz && window.hz.__deliver(" + app::to_text(app::json(name)) + ", " + payload + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace hz::shell
