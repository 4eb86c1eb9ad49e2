#include "update/update_settings.h"

#include <cstdlib>
#include <string_view>

namespace hz::app {

namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// A host name with an optional port: nothing that would end the authority
// part of an address early or start a path.
bool usable_host(std::string_view host) {
  return !host.empty() && host.find_first_of("/\\?#@ \t\r\n") == std::string_view::npos;
}

}  // namespace

UpdateSettings update_settings_from_environment() {
  UpdateSettings s;
  if (const char* host = env("HZ_UPDATE_HOST"); host && usable_host(host)) s.host = host;
  if (const char* bundle = env("HZ_UPDATE_CA_BUNDLE")) s.ca_bundle = bundle;
  if (const char* timeout = env("HZ_UPDATE_TIMEOUT")) {
    char* end = nullptr;
    double seconds = std::strtod(timeout, &end);
    if (end && *end == 0 && seconds > 0 && seconds <= 24 * 3600) {
      auto limit = std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
      if (limit.count() > 0) s.check_timeout = s.download_timeout = limit;
    }
  }
  return s;
}

}  // namespace hz::app
