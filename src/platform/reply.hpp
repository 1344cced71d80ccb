#pragma once
// The answer slot of one invoke request. It may be settled from any thread,
// now or later; the first settlement wins and later ones are ignored.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace quenari::platform {

class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void resolve(const OrderedJson& value) = 0;
  virtual void reject(std::string_view message) = 0;
};

class Reply {
 public:
  explicit Reply(std::shared_ptr<ReplySink> sink)
      : sink_(std::move(sink)), settled_(std::make_shared<std::atomic<bool>>(false)) {}

  void resolve(const OrderedJson& value) const {
    if (!settled_->exchange(true)) sink_->resolve(value);
  }
  void reject(std::string_view message) const {
    if (!settled_->exchange(true)) sink_->reject(message);
  }

 private:
  std::shared_ptr<ReplySink> sink_;
  std::shared_ptr<std::atomic<bool>> settled_;
};

}  // namespace quenari::platform
