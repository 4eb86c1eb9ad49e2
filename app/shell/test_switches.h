// The switches the tests turn on through the environment (names in
// shell/names.h). Nothing else reads them.
#pragma once

#include <optional>
#include <string>

namespace hz::shell {

struct TestSwitches {
  std::optional<std::string> dialog_answers;  // file of scripted answers
  bool automation = false;                    // driven by WebDriver
  bool unique = true;                         // single instance
  std::optional<std::string> opener_log;      // opener writes here instead
  std::optional<std::string> call_log;        // the bridge notes calls here
};

TestSwitches read_test_switches();

}  // namespace hz::shell
