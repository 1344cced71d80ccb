/*
 * Builds errors from system codes, wraps them in context and prints the chain. Wrapping moves the
 * old message to the front of the causes, so one_line and report read from the newest context down
 * to the root cause.
 */
#include "core/error.hpp"

#include <cstring>

namespace quenari {

Error Error::from_errno(int err) {
  Error e(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
  e.os_error_ = err;
  return e;
}

Error Error::from_error_code(const std::error_code& code) {
  // Values of these two categories are treated as errno; a code of another category keeps its text
  // but sets no os_error.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return from_errno(code.value());
  }
  return Error(code.message());
}

Error Error::context(std::string message) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(message));
}

Error Error::context(std::string message) && {
  Error outer(std::move(message));
  outer.causes_.reserve(causes_.size() + 1);
  outer.causes_.push_back(std::move(message_));
  for (auto& cause : causes_) outer.causes_.push_back(std::move(cause));
  outer.os_error_ = os_error_;
  return outer;
}

std::string Error::one_line() const {
  std::string text = message_;
  for (const auto& cause : causes_) text += ": " + cause;
  return text;
}

std::string Error::report() const {
  std::string text = message_;
  for (const auto& cause : causes_) text += "\nCaused by: " + cause;
  return text;
}

}  // namespace quenari
