#pragma once
// A program of a runtime package run to its end under a time limit, its
// output captured: the device probe of a native package, the import check of
// a compatibility profile.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace quenari::installer {

struct LimitedRun {
  std::optional<platform::CapturedRun> run;  // when it ended within its limit
  std::optional<Error> start_error;          // when it could not start
  bool timed_out = false;                    // it was still running at its limit (then killed)
};

/// Runs `program` with `args` on the blocking pool. Not a coroutine: the work owns its inputs.
asio::awaitable<LimitedRun> run_limited(std::filesystem::path program, std::vector<std::string> args,
                                        std::chrono::milliseconds limit);

}  // namespace quenari::installer
