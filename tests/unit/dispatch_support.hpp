#pragma once
// Calls a command table as the bridge does and waits for its answer.

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "app/dispatcher.hpp"

namespace quenari::test {

/// Captures the answer of one call.
class CapturingSink : public platform::ReplySink {
 public:
  void resolve(const OrderedJson& value) override { promise_.set_value({true, value.dump()}); }
  void reject(std::string_view message) override { promise_.set_value({false, std::string(message)}); }
  std::pair<bool, std::string> wait() { return future_.get(); }

 private:
  std::promise<std::pair<bool, std::string>> promise_;
  std::future<std::pair<bool, std::string>> future_ = promise_.get_future();
};

/// Whether the call succeeded, and its JSON answer or its refusal text.
inline std::pair<bool, std::string> call(const app::CommandTable& table, const std::string& name, const Json& args) {
  auto sink = std::make_shared<CapturingSink>();
  table.dispatch(nullptr, platform::InvokeRequest{"main", name, args}, platform::Reply(sink));
  return sink->wait();
}

}  // namespace quenari::test
