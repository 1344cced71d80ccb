#pragma once
#include "core/error.hpp"
#include "platform/app.hpp"

namespace quenari::app {

/// The one-time start-up on the event-loop thread: shared state, data root,
/// windows. A failure ends the program with "failed to run Quenari".
Status setup_app(platform::App& app);

}  // namespace quenari::app
