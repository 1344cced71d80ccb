/*
 * A selection becomes a plan of payloads, which then passes through two loops. The first downloads
 * and verifies every archive; the second unpacks and installs them one at a time. Between the
 * loops the state word is handed over and the engine stopped, so a bad download never costs the
 * user a working runtime. The outer command holds the claim on the state word around all of this
 * and turns the result into a status, a cancellation or a logged failure.
 */
#include "installer/install_pipeline.hpp"

#include <sys/stat.h>

#include "core/runtime_layout.hpp"
#include "core/task_runtime.hpp"
#include "installer/cancellable.hpp"
#include "installer/extraction.hpp"
#include "installer/failure_log.hpp"
#include "installer/manifest.hpp"
#include "installer/native_package.hpp"
#include "installer/payload_plan.hpp"
#include "installer/payload_transfer.hpp"
#include "installer/profile_install.hpp"
#include "installer/progress.hpp"

namespace quenari::installer {
namespace fs = std::filesystem;

namespace {

// A folder that already exists is no error, so a repeated install passes through here unchanged.
Status make_folder(const fs::path& path, const char* message) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(Error::from_error_code(ec).context(message));
  return {};
}

// Looks at the entry itself without following links, so a dangling symbolic link still counts as
// present and gets removed. Any failure of the call counts as absent.
bool present(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

asio::awaitable<Result<RuntimeSetupStatus>> run_runtime_install(const InstallerContext& context, std::string selection) {
  // These selections have their own installer and use neither the manifest nor the plan below.
  // They still run under the caller's claim.
  if (selection == "legacy-cpu" || selection == "legacy-cuda") {
    co_return co_await install_compatibility_runtime(context, selection);
  }
  const StateWord& word = RUNTIME_SETUP_STATE;
  const std::string url = runtime_manifest_url();
  if (trim_unicode_space(url).empty()) co_return fail(kNotConfiguredMessage);
  auto text = co_await fetch_runtime_manifest(url, word, context.clock);
  if (!text) co_return fail(text.error());
  // A cancel that arrived during the fetch takes effect here, before this function creates any
  // folder.
  if (word.cancel_requested()) co_return fail(word.cancelled_message());
  auto manifest = parse_runtime_manifest(*text);
  if (!manifest) co_return fail(manifest.error().context("failed to parse runtime manifest"));
  auto plan = plan_runtime_payloads(selection, *manifest);
  if (!plan) co_return fail(plan.error());

  auto data_root = context.data_root();
  if (!data_root) co_return fail(data_root.error());
  auto profiles = layout::python_runtimes_root(context.data_root);
  if (!profiles) co_return fail(profiles.error());
  const fs::path downloads = *data_root / "cache" / "runtime-downloads";
  const fs::path extract_root = *data_root / "cache" / "runtime-extract";
  if (auto made = co_await task_runtime().run_blocking([&] { return make_folder(*profiles, "failed to create runtime directory"); });
      !made) {
    co_return fail(made.error());
  }
  if (auto made = co_await task_runtime().run_blocking(
          [&] { return make_folder(downloads, "failed to create runtime download directory"); });
      !made) {
    co_return fail(made.error());
  }

  emit_runtime_install_progress(context.emit, "downloading", "Preparing runtime download...", 0.0f, std::nullopt);
  std::uint64_t total = 0;
  // A payload without a stated size adds 0, so the total can be lower than what is really
  // downloaded.
  for (const auto& payload : *plan) total += payload.entry->bytes.value_or(0);
  std::uint64_t done = 0;

  // Filled in plan order: the install loop pairs `archives[i]` with `(*plan)[i]`.
  std::vector<fs::path> archives;
  for (const auto& payload : *plan) {
    if (word.cancel_requested()) co_return fail(word.cancelled_message());
    const fs::path archive = payload_archive_path(downloads, payload.id, payload.entry->sha256);
    remove_stale_payload_archives(downloads, payload.id, archive);
    archives.push_back(archive);
    auto fetched = co_await download_runtime_payload(context, payload.id, *payload.entry, archive, done, total);
    if (!fetched) co_return fail(fetched.error());
    // The download returns the new running total, which is the starting point of the next
    // payload's progress.
    done = *fetched;
    // Every checksum is settled before the second loop starts, so a mismatch in the last archive
    // still leaves all installed runtimes as they were.
    if (auto verified = co_await verify_runtime_payload(context, payload.id, archive, payload.entry->sha256); !verified) {
      co_return fail(verified.error());
    }
  }

  // Must come after the last verification and before the engine is stopped: a refusal here returns
  // with the engine still running and no runtime replaced.
  if (auto handed = RUNTIME_SETUP_STATE.hand_over(); !handed) co_return fail(handed.error());
  // Nothing is replaced under a running engine.
  if (context.stop_engine) co_await context.stop_engine();

  const float n = static_cast<float>(plan->size());
  for (std::size_t i = 0; i < plan->size(); ++i) {
    const auto& payload = (*plan)[i];
    const fs::path& archive = archives[i];
    const fs::path stage = extract_root / payload.id;
    // An earlier run that failed can leave its stage behind. It is removed first so that old files
    // do not mix with the newly unpacked ones.
    if (present(stage)) {
      std::error_code ec;
      co_await task_runtime().run_blocking([&] { return fs::remove_all(stage, ec); });
      if (ec) co_return fail(Error::from_error_code(ec).context("failed to remove old runtime extraction stage"));
    }
    if (auto made = co_await task_runtime().run_blocking(
            [&] { return make_folder(stage, "failed to create runtime extraction stage"); });
        !made) {
      co_return fail(made.error());
    }
    // Installation owns the progress range from 78 to 96, split evenly among the payloads. With
    // three payloads the second one (i = 1) runs from 84 to 90. An empty plan never enters the
    // loop, so `n` is not zero here.
    const float from = 78.0f + 18.0f * static_cast<float>(i) / n;
    const float to = 78.0f + 18.0f * static_cast<float>(i + 1) / n;
    emit_runtime_install_progress(context.emit, "installing",
                                  std::string("Installing ") + payload_display_label(payload.id) + " runtime...", from,
                                  payload.id);
    if (auto unpacked = co_await extract_runtime_payload(context, payload.id, payload.entry->bytes, archive, stage, from, to);
        !unpacked) {
      co_return fail(unpacked.error());
    }
    Status installed;
    // The native installer receives the id without its prefix, while the Python installer needs
    // the full id and the selection.
    if (is_native_payload(payload.id)) {
      installed = co_await install_native_package(context, stage, payload.id.substr(kNativePrefix.size()),
                                                  payload.entry->sha256, payload.entry->version.value_or("unknown"));
    } else {
      installed = co_await install_python_profile(context, payload.id, selection, stage, *profiles);
    }
    // Payloads installed in earlier rounds stay in place; nothing here rolls them back.
    if (!installed) co_return fail(installed.error());
    // The payload is already installed, so cleanup errors are ignored. Deleting each archive right
    // away also frees its space before the next payload is unpacked.
    co_await task_runtime().run_blocking([&] {
      std::error_code ignored;
      fs::remove_all(stage, ignored);
      fs::remove(archive, ignored);
      return 0;
    });
  }

  emit_runtime_install_progress(context.emit, "complete", "Runtime installed.", 100.0f, std::nullopt);
  co_return co_await collect_runtime_status(context);
}

asio::awaitable<Result<RuntimeSetupStatus>> install_runtime(const InstallerContext& context, std::string selection) {
  // The guard lives until this coroutine ends, so the cancel flag and its message are read below
  // while the claim is still held.
  auto guard = RUNTIME_SETUP_STATE.claim();
  if (!guard) co_return fail(guard.error());
  const std::string operation = "Install runtime (" + selection + ")";
  auto outcome = co_await run_runtime_install(context, selection);
  // Tested before the outcome: an error that merely results from the cancel is then reported as a
  // cancellation and stays out of the install log.
  if (RUNTIME_SETUP_STATE.cancel_requested()) {
    emit_runtime_install_progress(context.emit, "cancelled", "Runtime download cancelled. You can resume it later.", 0.0f,
                                  std::nullopt);
    co_return fail(RUNTIME_SETUP_STATE.cancelled_message());
  }
  if (!outcome) co_return fail(log_runtime_failure(context.data_root, *context.clock, operation, outcome.error()));
  co_return outcome;
}

}  // namespace quenari::installer
