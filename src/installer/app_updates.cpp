/*
 * Finds a newer release through the update feed, downloads its package and starts its installer.
 * Both commands build an updater from the same context, but the install command first claims the
 * shared state word and holds its guard to the end. The cancellable steps answer in layers: an
 * empty outer optional means the cancel won, a failed result means the step broke, and a value
 * lets the next step run. Cancelling ends with the hand-over, which comes before the engine is
 * stopped and the installer is started.
 */
#include "installer/app_updates.hpp"

#include <algorithm>

#include "core/http_client.hpp"
#include "core/logging.hpp"
#include "core/task_runtime.hpp"
#include "installer/address_rule.hpp"
#include "installer/cancellable.hpp"
#include "installer/payload_transfer.hpp"
#include "installer/state_words.hpp"

namespace quenari::installer {

namespace {

/// The chunk event's percent: received ÷ announced × 95, at most 95; 0 without an announced size.
float chunk_percent(std::uint64_t received, std::optional<std::uint64_t> total) {
  // Keeps a missing total from being dereferenced and a zero total from being divided by.
  if (!total || *total == 0) return 0.0f;
  // 50 of 200 bytes gives 0.25 × 95 = 23.75. The cap matters when more bytes arrive than were
  // announced; the range above 95 belongs to the install steps, which report 98 and 100.
  return std::min(95.0f, static_cast<float>(received) / static_cast<float>(*total) * 95.0f);
}

}  // namespace

// An error from update_endpoint_url ends here, before either command has sent a request.
Result<Updater> build_app_updater(const UpdateContext& context) {
  auto endpoint = update_endpoint_url(context.feed_address);
  if (!endpoint) return fail(endpoint.error());
  return build_updater(context.settings, *endpoint, context.current_version, context.platform_key);
}

asio::awaitable<std::optional<Result<std::optional<UpdateRecord>>>> check_update_cancellable(
    const UpdateContext& context, Updater updater) {
  using Outcome = Result<std::optional<UpdateRecord>>;
  // The closure owns the updater because this function is no coroutine: its parameter is gone once
  // the awaitable has been returned, while the step still has to run.
  std::function<Outcome(AbortFlag)> step = [updater = std::move(updater)](AbortFlag abort) {
    return check_update_feed(updater, std::move(abort));
  };
  return race_cancel_watch<Outcome>(APP_UPDATE_STATE, context.clock, std::move(step));
}

asio::awaitable<std::optional<Result<std::string>>> download_update_cancellable(const UpdateContext& context,
                                                                                Updater updater, UpdateRecord record) {
  using Outcome = std::optional<Result<std::string>>;
  const StateWord& word = APP_UPDATE_STATE;
  // Judges the record's own address before a request is built from it.
  if (auto allowed = check_package_address(record.download_url); !allowed) co_return Outcome(fail(allowed.error()));

  http::Request request = http::get(record.download_url);
  request.headers.emplace_back("Accept", "application/octet-stream");
  request.follow_redirects = true;
  // Redirects are followed, so the addresses they lead to need a check of their own; the one above
  // saw just the first.
  request.check_address = refuse_untrusted_hop;
  auto sending = send_cancellable(std::move(request), word, context.clock);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::nullopt;
  if (!*sent) co_return Outcome(fail("Could not download the update: " + sent->error().message()));
  OpenTransfer transfer = std::move(**sent);
  // A status outside 200 to 299 ends the transfer before its body is read, so an error page is not
  // taken for a package.
  if (const long status = transfer.head.status; status < 200 || status > 299) {
    transfer.stream->cancel();
    co_return Outcome(fail("`Download request failed with status: " + std::to_string(status) + " " +
                           std::string(http::reason_phrase(status)) + "`"));
  }

  const std::optional<std::uint64_t> total = transfer.head.content_length;
  std::uint64_t received = 0;
  std::string package;
  while (true) {
    auto waiting = next_chunk_cancellable(transfer.stream, word, context.clock);
    auto piece = co_await std::move(waiting);
    if (!piece) co_return std::nullopt;
    if (!*piece) co_return Outcome(fail("The update download was interrupted: " + piece->error().message()));
    // An empty piece marks the end of the body and is the loop's normal way out.
    if ((*piece)->empty()) break;
    // Counted and tested before the append, so the package in memory stays within the limit even
    // when the announced size is absent or wrong.
    received += (*piece)->size();
    if (received > kMaxUpdatePackageBytes) {
      transfer.stream->cancel();
      co_return Outcome(fail("The update package is larger than Quenari accepts (1 GiB)."));
    }
    package += **piece;
    // The bytes are already copied into the package; the piece must not be read once it is moved
    // back to the stream.
    transfer.stream->recycle(std::move(**piece));
    emit_app_update_progress(context.emit, "downloading", "Downloading update...", chunk_percent(received, total),
                             received, total);
  }
  // The received count also serves as the total, since the size is now known even if none was
  // announced.
  emit_app_update_progress(context.emit, "downloading", "Verifying Quenari " + record.version + "...", 95.0f, received,
                           received);
  // The lambda borrows the updater, record and package from this coroutine's frame, so they must
  // stay untouched until the check has answered.
  Status verified = co_await task_runtime().run_blocking(
      [&updater, &record, &package] { return verify_update_package(updater, record, package); });
  if (!verified) co_return Outcome(fail(verified.error().message()));
  co_return Outcome(std::move(package));
}

asio::awaitable<Result<std::optional<AppUpdateInfo>>> check_app_update(const UpdateContext& context) {
  using Answer = Result<std::optional<AppUpdateInfo>>;
  auto updater = build_app_updater(context);
  if (!updater) co_return Answer(fail(updater.error().message()));
  // No abort flag is given (nullptr), so the limit is what bounds the wait.
  auto checked = co_await task_runtime().run_blocking(
      [&updater, &context] { return check_update_feed(*updater, nullptr, context.check_limit); });
  if (!checked) co_return Answer(fail(checked.error().message()));
  // No update is a successful empty answer, kept apart from a failure.
  if (!*checked) co_return Answer(std::optional<AppUpdateInfo>());
  co_return Answer(app_update_info_from_update(std::move(**checked)));
}

asio::awaitable<Status> install_app_update(const UpdateContext& context) {
  auto guard = APP_UPDATE_STATE.claim();
  if (!guard) co_return fail(guard.error());
  const auto cancelled = [] { return fail(APP_UPDATE_STATE.cancelled_message()); };

  auto updater = build_app_updater(context);
  if (!updater) co_return fail(updater.error().message());

  // The updater is copied here and again for the download, because starting the installer still
  // needs it.
  auto checking = check_update_cancellable(context, *updater);
  auto checked = co_await std::move(checking);
  if (!checked) co_return cancelled();
  if (!*checked) co_return fail(checked->error().message());
  // One star reaches the result, two the optional record, and three the record itself.
  if (!**checked) {
    emit_app_update_progress(context.emit, "idle", "Quenari is up to date.", 100.0f, 0, std::nullopt);
    co_return Status{};
  }
  UpdateRecord record = std::move(***checked);

  emit_app_update_progress(context.emit, "downloading", "Downloading Quenari " + record.version + "...", 0.0f, 0,
                           std::nullopt);
  auto downloading = download_update_cancellable(context, *updater, record);
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return cancelled();
  if (!*downloaded) co_return fail(downloaded->error().message());
  std::string package = std::move(**downloaded);

  // From here the update can no longer be cancelled.
  if (auto handed = APP_UPDATE_STATE.hand_over(); !handed) co_return cancelled();
  emit_app_update_progress(context.emit, "installing", "Installing update...", 98.0f, 0, std::nullopt);
  if (context.stop_engine) co_await context.stop_engine();
  co_await context.clock->sleep(kInstallerStartPause);

  // Calling an empty std::function would throw, so an unset folder callback becomes an ordinary
  // failure.
  auto folder = context.installer_folder ? context.installer_folder()
                                         : Result<std::filesystem::path>(fail("no folder for the update installer"));
  if (!folder) co_return fail("Could not prepare the update installer: " + folder.error().one_line());
  auto started = start_update_installer(*updater, record, package, *folder, context.program, context.start_installer);
  if (!started) co_return fail(started.error().message());
  logging::get("quenari_windows::app_updates")
      ->info("Started the installer of Quenari {} (process {}); exiting", record.version, *started);
  if (context.exit_app) context.exit_app(0);
  emit_app_update_progress(context.emit, "complete", "Update installed.", 100.0f, 0, std::nullopt);
  co_return Status{};
}

}  // namespace quenari::installer
