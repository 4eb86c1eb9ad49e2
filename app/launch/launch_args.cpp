/*
 * Builds a LaunchRequest by matching each argument against ACTION_FLAGS, skipping other options
 * and collecting the rest as paths. A lone path with a non-default action is then widened to the
 * file manager's selection.
 */
#include "launch/launch_args.h"

#include "launch/selection.h"

namespace hz::app {

namespace {

const ActionFlag* find_flag(std::string_view arg) {
  for (const auto& f : ACTION_FLAGS)
    if (f.flag == arg) return &f;
  return nullptr;
}

}  // namespace

LaunchRequest parse_launch(const std::vector<std::string>& args) {
  LaunchRequest request{std::string(DEFAULT_ACTION), {}};
  // Index 0 is the program's own path and is skipped.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (const ActionFlag* flag = find_flag(arg)) {
      request.action = flag->action;  // the last flag wins
    } else if (arg.starts_with("-psn_") || arg.starts_with("--")) {
      // Process serial numbers and unknown options are not paths.
    } else {
      request.paths.push_back(args[i]);
    }
  }
  // For ["prog", "--extract-here", "a.zip"], the single path triggers the selection step. Plain
  // opens and requests with several paths keep what was given.
  if (request.paths.size() == 1 && request.action != DEFAULT_ACTION)
    request.paths = explorer_selection(request.paths.front());
  return request;
}

}  // namespace hz::app
