// The update commands' end-to-end tests: hz-invoke against a loopback
// HTTPS server with certificates made for the test, with the environment
// pointing it there and at a temporary folder of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "driver.h"
#include "test_support.h"
#include "update_server.h"

namespace hz::test {

inline constexpr const char* kFingerprint =
    "The download didn't match its fingerprint, so it was thrown away. Try again later.";

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

inline bool starts_with(const json& v, const std::string& prefix) {
  return v.is_string() && v.get<std::string>().starts_with(prefix);
}

// Waits for a file that another process writes; false after a guard far
// above any wait here.
inline bool appears(const fs::path& path) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Sets environment variables for the drivers a test starts, and puts the
// earlier values back when the test ends.
class Environment {
 public:
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value, 1);
    else
      ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class Update : public ::testing::Test {
 protected:
  Environment env;
  TempDir dir;
  TestCertificates certs{dir.path()};
  fs::path tmp = dir / "tmp";
  // The folder of the update files that the program makes in `tmp`.
  fs::path box = tmp / ("hz-update-" + std::to_string(::geteuid()));
  std::unique_ptr<UpdateServer> server;

  void SetUp() override {
    fs::create_directories(tmp);
    server = std::make_unique<UpdateServer>(certs.server_cert, certs.server_key);
    point_at(server->host());
  }

  // The environment the next Driver starts with: the update host, the
  // test's authority, the temporary folder, no proxy, and a time limit
  // only when given.
  void point_at(const std::string& host, const char* timeout = nullptr) {
    env.set("HZ_UPDATE_HOST", host.c_str());
    env.set("HZ_UPDATE_CA_BUNDLE", certs.ca.c_str());
    env.set("TMPDIR", tmp.c_str());
    env.set("no_proxy", "*");
    env.set("NO_PROXY", "*");
    env.set("HZ_UPDATE_TIMEOUT", timeout);
  }

  // The digest as the system's sha256sum reports it.
  std::string sha256_hex(const std::string& data) {
    write_text(dir / "digest-input", data);
    CommandResult r = run("sha256sum " + sh_quote((dir / "digest-input").string()));
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output.substr(0, 64);
  }

  // Makes the update folder as the program would, for files put there
  // before its first download.
  void make_box() {
    fs::create_directory(box);
    fs::permissions(box, fs::perms::owner_all, fs::perm_options::replace);
  }

  std::string reach_failure(const std::string& text) { return "Couldn't reach " + server->host() + " (" + text + ")"; }

  json download(Driver& d, const std::string& url, const std::string& sha256, std::uint64_t size) {
    return d.call("download_update", {{"url", url}, {"sha256", sha256}, {"size", size}});
  }
};

}  // namespace hz::test
