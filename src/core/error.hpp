#pragma once
// Error values with a chain of causes. Failures travel as values (Result<T>),
// never as exceptions across module boundaries.

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quenari {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  /// A system error (errno value) with its description as the message.
  static Error from_errno(int err);
  static Error from_error_code(const std::error_code& code);

  /// Wraps this error as the cause of a new error with the given context message.
  [[nodiscard]] Error context(std::string message) const&;
  [[nodiscard]] Error context(std::string message) &&;

  const std::string& message() const { return message_; }
  /// Messages of the causes, outermost first (not including message()).
  const std::vector<std::string>& causes() const { return causes_; }
  /// errno of the innermost system error, when the chain carries one.
  std::optional<int> os_error() const { return os_error_; }

  /// "message: cause: cause" on one line.
  std::string one_line() const;
  /// "message\nCaused by: cause\nCaused by: cause".
  std::string report() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
  std::optional<int> os_error_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace quenari
