#pragma once
// How a subsystem learns where the data root is: a function resolved afresh
// on every call (the host's own resolution, or a fixed folder in tests).

#include <filesystem>
#include <functional>

#include "core/error.hpp"

namespace quenari {

using DataRootFn = std::function<Result<std::filesystem::path>()>;

}  // namespace quenari
