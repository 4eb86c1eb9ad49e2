/*
 * Runs an HTTPS GET through libcurl and follows redirects itself. Each hop gets a new easy handle
 * and whatever is left of one shared deadline. The header and body callbacks share an Exchange
 * record: it tracks the status line, drops redirect bodies, rejects statuses of 400 and above, and
 * calls the handler's begin once the final headers end. The body callback then passes each piece
 * to take. A callback that fails stores the failure in stop and returns 0, which aborts the
 * transfer. Before the next hop, each redirect target is checked against the prefix.
 */
#include "update/https_get.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <charconv>
#include <memory>
#include <string_view>

namespace hz::app {

namespace {

constexpr int kMaxRedirects = 10;
constexpr const char* kUserAgent = "HalvernZip-updater";

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlFree>;

// One exchange with the server: one address, one response.
struct Exchange {
  BodyHandler* handler = nullptr;
  const std::string* url = nullptr;
  long status = 0;
  std::string reason;
  bool in_body = false;   // the final response's headers are in; its body follows
  bool redirect = false;  // the response is a redirect; its body is dropped
  // Set by a callback just before it returns 0; reported in place of curl's resulting write error.
  std::optional<GetFailure> stop;
};

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// Every status line resets the record, because interim 1xx and redirect responses each bring their
// own. For example, "HTTP/1.1 200 OK\r\n" gives rest "200 OK", so status is 200 and reason is
// "OK". "HTTP/2 200" gives only the status.
void read_status_line(Exchange& x, std::string_view line) {
  x.status = 0;
  x.reason.clear();
  x.in_body = x.redirect = false;
  auto space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = trim_line(line.substr(space + 1));
  std::from_chars(rest.data(), rest.data() + rest.size(), x.status);
  if (rest.size() > 4) x.reason = std::string(rest.substr(4));
}

std::string status_text(const Exchange& x) {
  std::string code = std::to_string(x.status);
  if (!x.reason.empty()) code += " " + x.reason;
  return "HTTP status " + code + " for " + *x.url;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    read_status_line(x, line);
    return n;
  }
  // A blank line ends a header block; trailers after a body change nothing.
  if (!trim_line(line).empty() || x.in_body || x.redirect) return n;
  if (x.status < 200) return n;  // an interim response; the real one follows
  if (x.status >= 300 && x.status < 400) {
    x.redirect = true;
    return n;
  }
  if (x.status >= 400) {
    x.stop = GetFailure{GetStage::Request, status_text(x)};
    // Returning fewer bytes than received makes curl abort the transfer.
    return 0;
  }
  x.in_body = true;
  if (x.handler->begin) {
    if (auto refused = x.handler->begin()) {
      x.stop = GetFailure{GetStage::Handler, std::move(*refused)};
      return 0;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  std::size_t n = size * count;
  // Bodies of interim and redirect responses are accepted and dropped without reaching the
  // handler.
  if (!x.in_body || !x.handler->take) return n;
  if (auto refused = x.handler->take({reinterpret_cast<const std::uint8_t*>(data), n})) {
    x.stop = GetFailure{GetStage::Handler, std::move(*refused)};
    return 0;
  }
  return n;
}

std::string timed_out_text(std::chrono::milliseconds limit) {
  return "the request took longer than " + std::to_string(limit.count()) + " ms";
}

}  // namespace

void init_https_client() {
  static const bool ready = [] {
    // Workers may still be ending when the program exits; the TLS library
    // keeps its state to the end rather than tear it down under them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  (void)ready;
}

Expected<void, GetFailure> https_get(const HttpsGet& request, BodyHandler& handler) {
  init_https_client();
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + request.time_limit;
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    // Recomputed on each hop so that all hops share one limit. For example, with a 30000 ms limit
    // and a first hop that took 12000 ms, the second hop gets 18000 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return unexpected(GetFailure{GetStage::Request, timed_out_text(request.time_limit)});

    CurlHandle curl(curl_easy_init());
    if (!curl) return unexpected(GetFailure{GetStage::Request, "the HTTPS client could not be started"});
    CURL* c = curl.get();
    Exchange x;
    x.handler = &handler;
    x.url = &url;
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_bundle.empty()) {
      curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_bundle.c_str());
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    // Following is disabled so that each new address is checked before any request is made to it.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, after the address is checked
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    if (request.piece_size) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(request.piece_size));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);

    CURLcode rc = curl_easy_perform(c);
    // Checked before rc, because a callback's 0 turns rc into a generic write error that would
    // hide the real reason.
    if (x.stop) return unexpected(std::move(*x.stop));
    if (rc != CURLE_OK) {
      std::string text = error[0] ? std::string(trim_line(error)) : std::string(curl_easy_strerror(rc));
      // Once the final body has begun, a failure counts as a body failure; before that, it is a
      // request failure.
      return unexpected(GetFailure{x.in_body ? GetStage::Body : GetStage::Request, std::move(text)});
    }
    if (!x.redirect) return {};

    char* location = nullptr;
    // curl resolves the Location header into an absolute address even with following disabled. It
    // gives null when there is none.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (!location) return unexpected(GetFailure{GetStage::Request, status_text(x) + " without a new address"});
    std::string next = location;
    if (!next.starts_with(request.prefix))
      return unexpected(GetFailure{GetStage::Request, "redirected away from " + request.prefix + " to " + next});
    // Hop 0 is the first address, so at most kMaxRedirects redirects are followed. A redirect
    // received on hop 10 fails.
    if (hop + 1 > kMaxRedirects)
      return unexpected(GetFailure{GetStage::Request, "more than " + std::to_string(kMaxRedirects) + " redirects"});
    url = std::move(next);
  }
}

}  // namespace hz::app
