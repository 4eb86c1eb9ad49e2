/*
 * Reads the test switches from the environment once, at the call.
 */
#include "shell/test_switches.h"

#include <cstdlib>

#include "shell/names.h"

namespace hz::shell {

namespace {

std::optional<std::string> env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  // An empty variable counts as unset.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

TestSwitches read_test_switches() {
  TestSwitches s;
  s.dialog_answers = env(ENV_DIALOG_ANSWERS);
  s.opener_log = env(ENV_OPENER_LOG);
  s.call_log = env(ENV_CALL_LOG);
  if (auto a = env(ENV_AUTOMATION)) {
    s.automation = true;
    // Any non-empty value turns automation on; only "single-instance" keeps the application
    // unique.
    s.unique = *a == AUTOMATION_SINGLE_INSTANCE;
  }
  return s;
}

}  // namespace hz::shell
