#pragma once
// Where the installer may fetch what it installs or runs: https anywhere, and
// plain http only to this computer. The rule holds for the first address of a
// request and for every redirect hop.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quenari::installer {

/// https to any host, or http to a loopback address ("localhost", 127.x.y.z, [::1]).
bool is_trusted_address(const std::string& url);

/// The refusal of a redirect hop that breaks the rule, naming its address;
/// nothing when the hop may be followed.
std::optional<std::string> refuse_untrusted_hop(const std::string& url);

/// "The {what} address must use https (plain http is accepted only on this
/// computer): {url}".
std::string untrusted_address_message(const std::string& what, const std::string& url);

/// The rule as a request's address check, remembering a refusal: a refused
/// address stays refused, so a caller ends at once instead of trying again.
class AddressRule {
 public:
  std::function<std::optional<std::string>(const std::string&)> check() const;
  /// Why an address of the exchange was refused, once one was.
  std::optional<std::string> refusal() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::optional<std::string> refusal;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace quenari::installer
