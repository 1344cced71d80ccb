#pragma once
// The runtime install: from a selection word to installed runtimes, and the
// `install_runtime` command around it (the claim of the runtime state word,
// the cancelled outcome and the install log).

#include <string>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "installer/installer_context.hpp"
#include "installer/runtime_status.hpp"

namespace quenari::installer {

/// Fetches the manifest, plans, downloads and verifies every payload, hands
/// the state word over, stops the engine (when the context can), unpacks and
/// installs each payload, and answers the new status. The caller holds
/// RUNTIME_SETUP_STATE.
asio::awaitable<Result<RuntimeSetupStatus>> run_runtime_install(const InstallerContext& context, std::string selection);

/// The command: refuses while another runtime operation runs; a cancelled
/// install ends with the "cancelled" event and "Runtime download cancelled.";
/// any other failure is written to the install log and answered with its
/// report.
asio::awaitable<Result<RuntimeSetupStatus>> install_runtime(const InstallerContext& context, std::string selection);

}  // namespace quenari::installer
