#pragma once
// Python runtime profiles from payloads: swapping an unpacked current profile
// into `py` (keeping an installed Torch profile as the compatibility copy),
// and the whole install of an older compatibility runtime.

#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "installer/installer_context.hpp"
#include "installer/runtime_status.hpp"

namespace quenari::installer {

/// The profile folder inside an unpacked Python payload ("common-cpu" for
/// "cpu", "common-cuda" for "cuda"), below `python/envs`.
std::string payload_profile_name(std::string_view id);
std::filesystem::path payload_profiles_folder(const std::filesystem::path& stage);

/// Swaps the unpacked profile of `id` from `stage` into `profiles` ("c" or
/// "g"). A selection that begins "python-" refuses a profile that still
/// holds Torch. A backup left by an interrupted swap is put back first when
/// the profile itself is missing.
asio::awaitable<Status> install_python_profile(const InstallerContext& context, std::string id, std::string selection,
                                               std::filesystem::path stage, std::filesystem::path profiles);

/// "legacy-cpu" / "legacy-cuda": compatibility manifest, download, verify,
/// unpack (reusing a complete stage), checks, import check, swap into
/// `c.legacy` / `g.legacy`; answers the new status.
asio::awaitable<Result<RuntimeSetupStatus>> install_compatibility_runtime(const InstallerContext& context,
                                                                          std::string selection);

}  // namespace quenari::installer
