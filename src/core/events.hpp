#pragma once
// How a subsystem sends an event to the interface: a name such as
// "quenari://runtime-install-progress" and its payload, delivered to every
// window. Failures are the sender's business and are not reported back.

#include <functional>
#include <string>

#include "core/json.hpp"

namespace quenari {

using EventEmitter = std::function<void(const std::string& event, const OrderedJson& payload)>;

}  // namespace quenari
