#pragma once
// The address check of an HTTP exchange: the first address is checked before
// anything is sent, and the target of each redirect as its Location header
// arrives, before libcurl connects to it, so a rule on addresses holds for the
// whole exchange and not just its start.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"
#include "core/text.hpp"

namespace quenari::http {

class AddressCheck {
 public:
  explicit AddressCheck(const Request& request) : request_(&request) {}
  AddressCheck(const AddressCheck&) = delete;
  AddressCheck& operator=(const AddressCheck&) = delete;

  /// Whether the exchange may go to `url`; a refusal is kept.
  bool allows(const std::string& url) {
    if (request_->check_address) refusal_ = request_->check_address(url);
    return !refusal_;
  }

  /// Looks at one header line of the response `curl` is reading: a Location
  /// of a redirect that will be followed must lead to an allowed address.
  bool allows_header(CURL* curl, std::string_view line) {
    if (!request_->check_address || !request_->follow_redirects) return true;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || text::to_lower_ascii(line.substr(0, colon)) != "location") {
      return true;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 300 || status > 399) return true;
    return allows(redirect_target(curl, std::string(text::trim_view(line.substr(colon + 1)))));
  }

  /// Why the exchange was stopped, when an address was refused.
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  /// The Location resolved against the address of the current request.
  static std::string redirect_target(CURL* curl, const std::string& location) {
    char* current = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
    if (!current) return location;
    return resolve_url(current, location).value_or(location);
  }

  const Request* request_;
  std::optional<std::string> refusal_;
};

}  // namespace quenari::http
