#pragma once
// A small blocking HTTP client (libcurl), limited to http and https. Run it on
// the task runtime's blocking pool.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  /// Follows redirects (at most 10, to http and https addresses only).
  bool follow_redirects = false;
  /// Once this reads true the exchange is abandoned within about 50 ms and
  /// fails; the connection is released.
  std::shared_ptr<const std::atomic<bool>> abort;
  /// Looked at before each request of the exchange goes out, the first and
  /// every redirect hop, with that request's address: a text refuses the
  /// address and ends the exchange with that reason.
  std::function<std::optional<std::string>(const std::string& url)> check_address;
};

struct Response {
  long status = 0;
  std::string body;
  /// Header fields of the final response (after redirects), names as sent.
  std::vector<std::pair<std::string, std::string>> headers;

  /// The first field of this name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

/// Sends the request and reads the whole answer, whatever its status. Fails
/// only when no answer arrived: "error sending request for url (URL): reason".
/// An exchange that ran past its timeout fails with os_error() ETIMEDOUT.
Result<Response> send(const Request& request);

inline Request get(std::string url) { return Request{"GET", std::move(url), std::nullopt, {}, std::nullopt}; }

inline Request post_json(std::string url, std::string body) {
  return Request{"POST", std::move(url), std::move(body), {{"Content-Type", "application/json"}}, std::nullopt};
}

/// A status from 400 to 599 as an error that names the status with its
/// reason phrase and the address:
/// "HTTP status client error (404 Not Found) for url (URL)"; nothing for other statuses.
std::optional<Error> status_error(const std::string& url, long status);

/// The standard reason phrase of a status ("Not Found"), or "" when it has none.
std::string_view reason_phrase(long status);

/// Decodes a body as text by the WHATWG Encoding Standard's decode: a byte
/// order mark (UTF-8, UTF-16LE, UTF-16BE) decides and is removed; otherwise the
/// `charset` parameter of `content_type`, and UTF-8 when there is none or it
/// names no known encoding. Malformed sequences become U+FFFD. Answers UTF-8.
std::string decode_text(std::string_view body, std::string_view content_type);

/// `reference` (an absolute or relative address) resolved against the address
/// `base`, as a browser resolves a link; nothing when either cannot be read.
std::optional<std::string> resolve_url(const std::string& base, const std::string& reference);

}  // namespace quenari::http
