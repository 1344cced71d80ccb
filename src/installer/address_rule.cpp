/*
 * Decides which addresses may be fetched: https to any host, plain http only to this computer. The
 * decision rests on the scheme and host that libcurl's URL parser finds. The callback from check
 * judges one address per call and keeps the first refusal, which refusal() reads afterwards.
 */
#include "installer/address_rule.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include "core/text.hpp"

namespace quenari::installer {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct UrlParts {
  std::string scheme;
  std::string host;
};

// Empty when the address does not parse; one without a scheme, such as "example.com/a", fails
// because no flag lets libcurl guess it.
std::optional<UrlParts> url_parts(const std::string& address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* value = nullptr;
    if (curl_url_get(url.get(), part, &value, 0) != CURLUE_OK) return std::nullopt;
    *out = text::to_lower_ascii(value);
    curl_free(value);
  }
  return parts;
}

/// A host name that reaches this computer without asking a name server: a
/// numeric loopback address, or "localhost" (which the HTTP client resolves
/// to loopback itself). "127.example.com" is a name, not an address.
bool is_loopback_host(const std::string& host) {
  // libcurl returns an IPv6 host with its brackets, hence the bracketed form.
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

bool is_trusted_address(const std::string& url) {
  const auto parts = url_parts(url);
  if (!parts) return false;
  return parts->scheme == "https" || (parts->scheme == "http" && is_loopback_host(parts->host));
}

std::optional<std::string> refuse_untrusted_hop(const std::string& url) {
  if (is_trusted_address(url)) return std::nullopt;
  return "redirected to an address that is neither https nor on this computer: " + url;
}

std::string untrusted_address_message(const std::string& what, const std::string& url) {
  return "The " + what + " address must use https (plain http is accepted only on this computer): " + url;
}

std::function<std::optional<std::string>(const std::string&)> AddressRule::check() const {
  // Captures the shared record instead of this, so the callback does not refer back to the rule
  // object.
  return [shared = shared_](const std::string& url) {
    auto refused = refuse_untrusted_hop(url);
    if (refused) {
      std::lock_guard lock(shared->mutex);
      // Later refusals are still returned to the caller but do not replace the first.
      if (!shared->refusal) shared->refusal = refused;
    }
    return refused;
  };
}

std::optional<std::string> AddressRule::refusal() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->refusal;
}

}  // namespace quenari::installer
