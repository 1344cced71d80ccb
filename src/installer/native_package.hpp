#pragma once
// Native runtime packages: finding the package's programs in an unpacked
// tree, the device probe and its judgement, the AMD build check, moving the
// stage into place as a package folder (copying where a move is refused),
// recording it in `runtime.json` and removing the other packages.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "installer/installer_context.hpp"

namespace quenari::installer {

/// The programs a native package brings.
inline constexpr const char* kNativeCliName = "rarizada_cli";
inline constexpr const char* kNativeServerName = "rarizada_server";
inline constexpr const char* kNativeWhisperName = "whisper-cli";
/// The build marker of the AMD RX 6000 package.
inline constexpr const char* kRdna2MarkerName = "quenari-rocm-gfx1030-rocblas-v1.txt";

/// The first regular file below `root` named `name` (ASCII case ignored):
/// a folder's files before its sub-folders, the sub-folder listed last
/// first. Links are neither entered nor answered, so a link cycle or a link
/// out of the tree is never followed. A folder that cannot be listed ends the
/// search with nothing.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& root, std::string_view name);

/// The probe's standard output has a line beginning "CPU:" / "CUDA:" / "HIP:" or "ROCm:".
bool device_list_has_cpu(std::string_view listing);
bool device_list_has_cuda(std::string_view listing);
bool device_list_has_hip(std::string_view listing);

/// The AMD variant ("rocm" or "rocm-rdna2") suits the gfx names the probe listed.
Status validate_rocm_variant(std::string_view variant, std::string_view listing);

/// Moves `source` to `destination` (which must not exist), copying the tree
/// when the move is refused for lack of permission. Blocking.
Status activate_native_package(const std::filesystem::path& source, const std::filesystem::path& destination,
                               Clock& clock);

/// Copies a real folder's tree; a link or special file in it is refused. Blocking.
Status copy_package_tree(const std::filesystem::path& source, const std::filesystem::path& destination, Clock& clock);

/// Removes every folder of `packages` but `keep`; links are removed as links.
/// Failures are ignored.
void prune_native_packages(const std::filesystem::path& packages, const std::filesystem::path& keep);

/// Every backslash as "/".
std::string to_forward_slashes(std::string_view text);

/// Installs an unpacked native package from `stage` for `variant` ("cpu",
/// "cuda", "rocm", "rocm-rdna2"): checks, probes, activates, records, prunes.
asio::awaitable<Status> install_native_package(const InstallerContext& context, std::filesystem::path stage,
                                               std::string variant, std::string sha256, std::string version);

}  // namespace quenari::installer
