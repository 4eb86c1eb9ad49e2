// Where the program looks for updates and how long a request may take.
//
// The built-in values serve the released program; the environment may
// override each of them (the tests point them at a loopback server):
//   HZ_UPDATE_HOST       host name, optionally with ":port", of the update
//                        server (default "updates.halvernzip.com")
//   HZ_UPDATE_CA_BUNDLE  a PEM file of the certificate authorities to trust
//                        instead of the system's store
//   HZ_UPDATE_TIMEOUT    seconds for each request, replacing both the 15 s
//                        of the version check and the 600 s of a download
#pragma once

#include <chrono>
#include <string>

namespace hz::app {

inline constexpr const char* kDefaultUpdateHost = "updates.halvernzip.com";
inline constexpr std::chrono::milliseconds UPDATE_CHECK_TIMEOUT{15'000};
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{600'000};

struct UpdateSettings {
  std::string host = kDefaultUpdateHost;
  std::string ca_bundle;  // empty: the system's store
  std::chrono::milliseconds check_timeout = UPDATE_CHECK_TIMEOUT;
  std::chrono::milliseconds download_timeout = DOWNLOAD_TIMEOUT;

  // "https://" + host + "/": the only accepted beginning of an address.
  std::string prefix() const { return "https://" + host + "/"; }
};

// The built-in settings with the environment's overrides. A value that
// cannot be used (an empty host, a host holding "/", a time that is not a
// positive number of seconds) leaves the built-in one.
UpdateSettings update_settings_from_environment();

}  // namespace hz::app
