#pragma once
// What the engine host takes from outside: where the data root is, and the
// pauses and limits of its waits (tests shrink them).

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/data_root_fn.hpp"
#include "core/error.hpp"
#include "core/events.hpp"

namespace quenari::engine {

using namespace std::chrono_literals;

struct EngineTiming {
  std::chrono::milliseconds unload_limit = 4000ms;
  std::chrono::milliseconds stop_pause = 350ms;
  std::chrono::milliseconds kill_limit = 3000ms;
  std::chrono::milliseconds exit_wait_limit = 2000ms;
  int health_attempts = 360;
  std::chrono::milliseconds health_pause = 250ms;
  /// Each health request has its own limit, so an engine that accepts a
  /// connection and never answers cannot hold the start for ever.
  std::chrono::milliseconds health_request_limit = 2000ms;
  int gpu_probe_attempts = 3;
  std::chrono::milliseconds gpu_probe_limit = 4000ms;
  std::chrono::milliseconds gpu_probe_pause = 1000ms;
  std::chrono::milliseconds import_probe_limit = 60000ms;
};

struct EngineContext {
  DataRootFn data_root;
  EngineTiming timing;
  /// Where an engine that ends by itself is told (`kBackendExitedEvent`); none: nobody is told.
  EventEmitter emit;
};

}  // namespace quenari::engine
