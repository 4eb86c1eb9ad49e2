// One HTTPS GET over libcurl, as the update commands need it:
// - https only, with the server's certificate and host name checked against
//   the system's store or the given bundle;
// - one time limit for the whole exchange (connection, headers and body,
//   redirects included);
// - redirects followed only while the new address stays under `prefix`;
// - a status of 400 or above is a failure of the request.
//
// Usage:
//   BodyHandler h{.begin = [&] { ...; return std::nullopt; },
//                 .take = [&](std::span<const std::uint8_t> piece) { ...; return std::nullopt; }};
//   auto done = https_get({url, prefix, ca_bundle, limit}, h);
//   if (!done) ... done.error().stage, done.error().text
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "result.h"

namespace hz::app {

struct HttpsGet {
  std::string url;
  std::string prefix;     // where redirects may lead
  std::string ca_bundle;  // empty: the system's store
  std::chrono::milliseconds time_limit{0};
  std::size_t piece_size = 0;  // preferred size of the body pieces; 0: the client's own
};

// What becomes of the final response: `begin` once its headers are in with
// a success status, before any of its body; `take` for each piece of the
// body. Either may answer a failure text, which stops the transfer.
struct BodyHandler {
  std::function<std::optional<std::string>()> begin;
  std::function<std::optional<std::string>(std::span<const std::uint8_t>)> take;
};

enum class GetStage : std::uint8_t {
  Request,  // no response to read: connection, TLS, status, redirect, time-out before the body
  Body,     // the body broke off or the time ran out while it was coming
  Handler,  // the handler refused; the text is its own
};

struct GetFailure {
  GetStage stage = GetStage::Request;
  std::string text;
};

Expected<void, GetFailure> https_get(const HttpsGet& request, BodyHandler& handler);

// Prepares the client library; called once before the first request, on
// the main thread. Later calls do nothing.
void init_https_client();

}  // namespace hz::app
