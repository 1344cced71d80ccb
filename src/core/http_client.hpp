#pragma once
// A small blocking HTTP client (libcurl), limited to http and https. Run it on
// the task runtime's blocking pool.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace quenari::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
  /// Covers the whole exchange; none means no limit.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Response {
  long status = 0;
  std::string body;
};

/// Sends the request and reads the whole answer, whatever its status. Fails
/// only when no answer arrived: "error sending request for url (URL): reason".
Result<Response> send(const Request& request);

inline Request get(std::string url) { return Request{"GET", std::move(url), std::nullopt, {}, std::nullopt}; }

inline Request post_json(std::string url, std::string body) {
  return Request{"POST", std::move(url), std::move(body), {{"Content-Type", "application/json"}}, std::nullopt};
}

}  // namespace quenari::http
