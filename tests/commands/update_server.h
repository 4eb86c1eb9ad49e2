// A loopback HTTPS server for the update commands' tests, with certificates
// made for the test by the openssl tool.
//
// Usage:
//   TestCertificates certs(dir);               // a CA and a server certificate for 127.0.0.1
//   UpdateServer server(certs.server_cert, certs.server_key);
//   server.set("/version.json", serve(R"({"build": 18})"));
//   ... HZ_UPDATE_HOST = server.host(), HZ_UPDATE_CA_BUNDLE = certs.ca ...
// A route may hold back its headers or stop in the middle of its body at a
// Gate until the test opens it; the server opens every gate when it stops.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace hz::test {

struct TestCertificates {
  // Makes, in `dir`: a certificate authority (ca), a server certificate it
  // signed for the address 127.0.0.1 (server_*), one from another authority
  // (stranger_*), and one it signed for the name "localhost" only
  // (misnamed_*).
  explicit TestCertificates(const std::filesystem::path& dir);
  std::filesystem::path ca;
  std::filesystem::path server_cert, server_key;
  std::filesystem::path stranger_cert, stranger_key;
  std::filesystem::path misnamed_cert, misnamed_key;
};

// A point where the server waits for the test.
class Gate {
 public:
  // Called by the server: marks the gate reached, then waits until opened.
  void pass();
  // Called by the test: waits until the server has reached the gate; false
  // when that takes longer than a generous guard.
  bool wait_reached();
  void open();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

struct Route {
  int status = 200;
  std::string body;
  std::string location;                  // sent as the Location header when set
  std::shared_ptr<Gate> before_headers;  // the answer waits here before anything is sent
  std::shared_ptr<Gate> mid_body;        // the body waits here after `pause_at` bytes
  std::size_t pause_at = 0;
};

// The usual routes.
inline Route serve(std::string body) {
  Route r;
  r.body = std::move(body);
  return r;
}
inline Route redirect(int status, std::string location) {
  Route r;
  r.status = status;
  r.location = std::move(location);
  return r;
}
// Answers only once the test opens `gate`.
inline Route held(std::string body, std::shared_ptr<Gate> gate) {
  Route r = serve(std::move(body));
  r.before_headers = std::move(gate);
  return r;
}
// Sends the headers and `at` bytes of the body, then waits at `gate`.
inline Route paused(std::string body, std::size_t at, std::shared_ptr<Gate> gate) {
  Route r = serve(std::move(body));
  r.mid_body = std::move(gate);
  r.pause_at = at;
  return r;
}

class UpdateServer {
 public:
  UpdateServer(const std::filesystem::path& cert, const std::filesystem::path& key);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // "127.0.0.1:<port>"
  std::string host() const;
  // "https://127.0.0.1:<port>" + path
  std::string url(const std::string& path) const;
  // Serves `route` for GET `path` (without its query); other paths answer 404.
  void set(const std::string& path, Route route);
  // The number of requests for `path` so far.
  int hits(const std::string& path);

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
  std::vector<std::shared_ptr<Gate>> gates_;
};

}  // namespace hz::test
