#pragma once
// The application update commands: `check_app_update` asks the feed whether a
// newer version is published; `install_app_update` claims APP_UPDATE_STATE,
// checks and downloads (each raced against the cancel watch, the download
// reporting on "quenari://app-update-progress"), verifies the signature, hands
// the word over, stops the engine, starts the installer and ends the app.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "installer/updater.hpp"

namespace quenari::installer {

/// The whole-request limit of `check_app_update`, which nothing can cancel.
inline constexpr std::chrono::milliseconds kUpdateCheckLimit{10'000};

/// What the update commands take from the host.
struct UpdateContext {
  UpdaterSettings settings;
  std::string current_version;
  /// The feed's address (before it is checked).
  std::string feed_address = update_feed_address();
  EventEmitter emit;
  std::shared_ptr<Clock> clock = system_clock();
  /// Stops the speech engine (before the installer runs).
  std::function<asio::awaitable<void>()> stop_engine;
  /// Where the installer is written: a folder private to the user.
  std::function<Result<std::filesystem::path>()> installer_folder;
  /// The running program, which the installer replaces and starts again.
  std::filesystem::path program;
  InstallerStarter start_installer = platform::spawn_detached;
  /// Ends the application with an exit code.
  std::function<void(int)> exit_app;
  std::string platform_key = current_platform_key();
  /// The limit of `check_app_update` (tests shorten it).
  std::chrono::milliseconds check_limit = kUpdateCheckLimit;
};

/// Pause between the engine's stop and the installer's start.
inline constexpr std::chrono::nanoseconds kInstallerStartPause{700'000'000};

/// The updater for this call, bound to the feed address.
Result<Updater> build_app_updater(const UpdateContext& context);

/// The check raced against the cancel watch of APP_UPDATE_STATE; nothing when
/// the cancel won.
asio::awaitable<std::optional<Result<std::optional<UpdateRecord>>>> check_update_cancellable(
    const UpdateContext& context, Updater updater);

/// The package download raced against the cancel watch, with a progress event
/// per chunk and one when all bytes are in, then the signature check. Answers
/// the verified package, or nothing when the cancel won.
asio::awaitable<std::optional<Result<std::string>>> download_update_cancellable(const UpdateContext& context,
                                                                                Updater updater, UpdateRecord record);

/// The `check_app_update` command: the update's description, or nothing. A
/// feed that does not answer within `check_limit` ends it with a message.
asio::awaitable<Result<std::optional<AppUpdateInfo>>> check_app_update(const UpdateContext& context);

/// The `install_app_update` command.
asio::awaitable<Status> install_app_update(const UpdateContext& context);

}  // namespace quenari::installer
