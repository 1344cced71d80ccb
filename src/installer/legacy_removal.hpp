#pragma once
// The `delete_legacy_runtime` command: removes the older compatibility Python
// runtime `c.legacy` or `g.legacy`, first installing the current Python
// runtime of that kind when the current profile still holds the older Torch
// runtime, so the computer never loses its only runtime of that kind.

#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "installer/install_pipeline.hpp"
#include "installer/installer_context.hpp"
#include "installer/runtime_status.hpp"

namespace quenari::installer {

inline constexpr const char* kLegacySelectionRefusal = "Choose the older CPU or NVIDIA CUDA runtime to delete.";
inline constexpr const char* kCurrentHostMissing =
    "The current Python host was not installed; the older runtime was kept.";

/// Installs the current Python runtime ("python-cpu" or "python-cuda") while
/// the removal holds the runtime state word.
using CurrentRuntimeInstall =
    std::function<asio::awaitable<Result<RuntimeSetupStatus>>(const InstallerContext&, std::string selection)>;

/// Claims RUNTIME_SETUP_STATE, stops the engine and removes the folder; after
/// a failure past the selection check the engine is started again and the
/// failure is written to the install log. Answers the new status. The
/// current runtime is installed by the install pipeline unless `install_current`
/// says otherwise.
asio::awaitable<Result<RuntimeSetupStatus>> delete_legacy_runtime(const InstallerContext& context,
                                                                  std::string selection,
                                                                  CurrentRuntimeInstall install_current = run_runtime_install);

}  // namespace quenari::installer
