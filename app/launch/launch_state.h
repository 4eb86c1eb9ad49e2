// The launch request of the program's own start, held until the front end
// takes it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace hz::app {

struct LaunchRequest {
  std::string action;  // "open", "test", "extract-here", ...; "" when empty
  std::vector<std::string> paths;
  bool operator==(const LaunchRequest&) const = default;
};

struct LaunchState {
  std::mutex lock;
  LaunchRequest request;
};

// {"action":...,"paths":[...]}, in that order, compact.
std::string serialize_launch_request(const LaunchRequest& request);
// Moves the held request out, leaving an empty one in its place.
LaunchRequest take_launch_request(LaunchState& state);

}  // namespace hz::app
