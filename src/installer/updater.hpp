#pragma once
// The application's updater: it reads a JSON feed, compares versions as
// semantic versions, checks the package's minisign signature against the
// build's public key, and starts the package (an installer program) in a
// session of its own.
//
// Feed format (one release):
//   {"version": "2.8.0", "notes": "...", "pub_date": "2025-06-01T09:05:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// `signature` is the base64 text of the package's `.minisig` file. When its
// trusted comment carries the tab-separated fields "file:" or "version:", they
// must name the package's file in `url` and the feed's `version`.
//
// The installer is started as
//   <package> --<install mode> --restart --app <program> --pid <host pid>
// and is expected to wait for the host to end, replace the program and start
// it again.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "installer/minisign.hpp"
#include "installer/update_info.hpp"
#include "platform/process.hpp"

namespace quenari::installer {

/// The updater settings of the application configuration. The feed address
/// is given to each updater as it is built (`build_updater`).
struct UpdaterSettings {
  std::string pubkey;  // base64 of a minisign public key file
  std::string install_mode = "passive";
};

/// An updater for one command call.
struct Updater {
  std::string endpoint;
  MinisignPublicKey key;
  std::string install_mode;
  std::string current_version;
  std::string platform_key;
};

/// The feed's platform entry for this build ("linux-x86_64").
std::string current_platform_key();

/// Checks the settings and binds the updater to the one feed address:
/// fails on a key that does not read as a minisign public key, and on an
/// address that is neither https nor http to this computer.
Result<Updater> build_updater(const UpdaterSettings& settings, const std::string& endpoint,
                              const std::string& current_version, std::string platform_key = current_platform_key());

/// -1, 0 or 1 as `a` is older than, as new as or newer than `b` by semantic
/// version precedence (a leading "v" is allowed); nothing when either does not read.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

/// Reads a feed document: the update record when it publishes a version newer
/// than the updater's, nothing when it does not.
Result<std::optional<UpdateRecord>> read_update_feed(const Updater& updater, std::string_view document);

/// Fetches and reads the feed (blocking; gives up once `abort` reads true).
/// With a `limit` on the whole request, a feed that has not answered by then
/// fails with "The update feed did not answer within {limit}. ...".
Result<std::optional<UpdateRecord>> check_update_feed(const Updater& updater,
                                                      std::shared_ptr<const std::atomic<bool>> abort,
                                                      std::optional<std::chrono::milliseconds> limit = std::nullopt);

/// Whether the package may be fetched from `url` (https, or http to this computer).
Status check_package_address(const std::string& url);

/// The largest update package accepted (it is held in memory).
inline constexpr std::uint64_t kMaxUpdatePackageBytes = 1ull << 30;

/// The package's signature from the feed verifies against the updater's key,
/// and its trusted comment names no other file or version than the feed's.
Status verify_update_package(const Updater& updater, const UpdateRecord& record, std::string_view package);

/// How the installer is started: in its own session, not ended with the host.
using InstallerStarter = std::function<Result<pid_t>(const platform::ProcessOptions&)>;

/// The scratch folder (below the private runtime folder) that update
/// packages are written to.
inline constexpr std::string_view kUpdatesScratchFolder = "updates";

/// Removes the update packages that `start_update_installer` left in
/// `folder`: once this program starts again, their installer has run (or
/// failed), and the folder may be memory-backed. Failures are ignored.
void remove_update_installers(const std::filesystem::path& folder);

/// Writes the package into `folder` (private to the user) as an executable
/// and starts it with the install arguments. Answers the installer's process id.
Result<pid_t> start_update_installer(const Updater& updater, const UpdateRecord& record, std::string_view package,
                                     const std::filesystem::path& folder, const std::filesystem::path& program,
                                     const InstallerStarter& start);

}  // namespace quenari::installer
