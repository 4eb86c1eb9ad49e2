/*
 * Serializes launch requests and hands over the held one under the state's lock.
 */
#include "launch/launch_state.h"

#include <nlohmann/json.hpp>

namespace hz::app {

std::string serialize_launch_request(const LaunchRequest& request) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["action"] = request.action;
  j["paths"] = request.paths;
  // Invalid UTF-8 in a path is replaced rather than thrown on, so odd file names cannot make
  // dumping fail.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

LaunchRequest take_launch_request(LaunchState& state) {
  std::lock_guard guard(state.lock);
  LaunchRequest out = std::move(state.request);
  // The request is reset explicitly, since a moved-from value's contents are unspecified; a second
  // take gets an empty request.
  state.request = LaunchRequest{};
  return out;
}

}  // namespace hz::app
