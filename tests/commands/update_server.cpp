/*
 * Makes test certificates with the openssl command-line tool and serves HTTPS on a loopback port
 * from a thread of its own. The request handler counts a hit and copies the matching route under
 * the same mutex that set takes, then answers outside it. A handler blocked at a Gate therefore
 * never stops the test from changing routes or reading hits. Every gate handed to set is kept, so
 * the destructor can open it before stopping the server.
 */
#include "update_server.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "test_support.h"

namespace hz::test {

namespace {

// Runs through the shell with stderr folded into the output, so a failure throws with openssl's
// own message.
void openssl(const std::string& args) {
  CommandResult r = run("openssl " + args + " 2>&1");
  if (r.status != 0) throw std::runtime_error("openssl " + args + " failed: " + r.output);
}

// A P-256 elliptic-curve key; -nodes leaves it unencrypted so the server can load it with no
// passphrase.
std::string key_args() { return "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"; }

void make_ca(const fs::path& dir, const std::string& name) {
  openssl("req -x509 " + key_args() + " -keyout " + sh_quote((dir / (name + ".key")).string()) + " -out " +
          sh_quote((dir / (name + ".pem")).string()) + " -days 3 -subj /CN=" + name);
}

// A leaf certificate signed by the authority `ca` with the given subject
// alternative name.
void issue(const fs::path& dir, const std::string& ca, const std::string& name, const std::string& alt_name) {
  fs::path ext = dir / (name + ".ext");
  write_text(ext, "subjectAltName=" + alt_name + "\nbasicConstraints=CA:FALSE\n");
  fs::path csr = dir / (name + ".csr");
  openssl("req " + key_args() + " -keyout " + sh_quote((dir / (name + ".key")).string()) + " -out " +
          sh_quote(csr.string()) + " -subj /CN=" + name);
  openssl("x509 -req -in " + sh_quote(csr.string()) + " -CA " + sh_quote((dir / (ca + ".pem")).string()) + " -CAkey " +
          sh_quote((dir / (ca + ".key")).string()) + " -CAcreateserial -days 3 -out " +
          sh_quote((dir / (name + ".pem")).string()) + " -extfile " + sh_quote(ext.string()));
}

}  // namespace

TestCertificates::TestCertificates(const fs::path& dir) {
  make_ca(dir, "test-ca");
  make_ca(dir, "other-ca");
  issue(dir, "test-ca", "server", "IP:127.0.0.1");
  issue(dir, "other-ca", "stranger", "IP:127.0.0.1");
  issue(dir, "test-ca", "misnamed", "DNS:localhost");
  ca = dir / "test-ca.pem";
  server_cert = dir / "server.pem";
  server_key = dir / "server.key";
  stranger_cert = dir / "stranger.pem";
  stranger_key = dir / "stranger.key";
  misnamed_cert = dir / "misnamed.pem";
  misnamed_key = dir / "misnamed.key";
}

// reached_ and open_ are never reset, so a Gate is single use: if open already ran, pass returns
// at once, because wait checks the predicate first.
void Gate::pass() {
  std::unique_lock guard(lock_);
  reached_ = true;
  changed_.notify_all();
  changed_.wait(guard, [&] { return open_; });
}

bool Gate::wait_reached() {
  std::unique_lock guard(lock_);
  // A guard against a server that never gets there, far above any wait here.
  return changed_.wait_for(guard, std::chrono::minutes(5), [&] { return reached_; });
}

void Gate::open() {
  std::lock_guard guard(lock_);
  open_ = true;
  changed_.notify_all();
}

UpdateServer::UpdateServer(const fs::path& cert, const fs::path& key)
    : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())) {
  if (!server_->is_valid()) throw std::runtime_error("the test server cannot use its certificate");
  // The pattern ".*" sends every GET to this one handler; req.path has no query, so "/a?x" and
  // "/a" share a route and a hit count.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    // Copied out so the lock is released before any gate wait below.
    Route route;
    {
      std::lock_guard guard(lock_);
      // Counted before the lookup, so requests that get 404 count too.
      ++hits_[req.path];
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        res.set_content("no such file", "text/plain");
        return;
      }
      route = it->second;
    }
    // Blocks this handler's thread before a status is set, so the client receives nothing until
    // the gate opens.
    if (route.before_headers) route.before_headers->pass();
    res.status = route.status;
    if (!route.location.empty()) res.set_header("Location", route.location);
    if (!route.mid_body) {
      res.set_content(route.body, "application/octet-stream");
      return;
    }
    // The provider runs after this handler has returned, so the body lives in a shared_ptr and the
    // route is captured by value.
    auto body = std::make_shared<std::string>(route.body);
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body, route](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Before pause_at, writes stop at pause_at; the call whose offset
                               // equals it waits at the gate, then sends the rest. Example: a
                               // 3000-byte body with pause_at 1000 stops at byte 1000, blocks,
                               // then may send up to 2000 more. With pause_at 0 the gate is passed
                               // before any byte is sent.
                               if (offset == route.pause_at) route.mid_body->pass();
                               std::size_t end = offset < route.pause_at ? route.pause_at : body->size();
                               return sink.write(body->data() + offset, std::min(length, end - offset));
                             });
  });
  // Binding before the thread starts makes port_ known once the constructor returns, so host and
  // url work at once.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test server cannot listen");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

UpdateServer::~UpdateServer() {
  {
    std::lock_guard guard(lock_);
    // Opened first so a handler blocked in pass returns; otherwise stop and join could wait on it.
    for (auto& gate : gates_) gate->open();
  }
  server_->stop();
  thread_.join();
}

std::string UpdateServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string UpdateServer::url(const std::string& path) const { return "https://" + host() + path; }

void UpdateServer::set(const std::string& path, Route route) {
  std::lock_guard guard(lock_);
  for (const auto& gate : {route.before_headers, route.mid_body})
    if (gate) gates_.push_back(gate);
  routes_[path] = std::move(route);
}

int UpdateServer::hits(const std::string& path) {
  std::lock_guard guard(lock_);
  // operator[] inserts zero for an unseen path, so such a path reports 0.
  return hits_[path];
}

}  // namespace hz::test
