/*
 * Deletes an older runtime only once a current one of the same kind can take its place. The
 * command claims the state word, resolves the folder and the selection, and passes the risky steps
 * to a helper. Any failure in that helper goes through one exit that starts the engine again and
 * writes the log.
 */
#include "installer/legacy_removal.hpp"

#include "core/runtime_layout.hpp"
#include "installer/failure_log.hpp"
#include "installer/python_profiles.hpp"
#include "installer/state_words.hpp"

namespace quenari::installer {
namespace fs = std::filesystem;

namespace {

struct LegacyChoice {
  const char* selection;
  const char* profile;         // the current profile of that kind
  const char* python_install;  // what reinstalls it without Torch
};

constexpr LegacyChoice kChoices[] = {
    {"legacy-cpu", "c", "python-cpu"},
    {"legacy-cuda", "g", "python-cuda"},
};

/// Steps of the removal once the selection is accepted; a failure here is
/// logged and the engine started again by the caller.
asio::awaitable<Result<RuntimeSetupStatus>> remove_legacy(const InstallerContext& context, const LegacyChoice& choice,
                                                          fs::path profiles, const CurrentRuntimeInstall& install_current) {
  if (profile_has_torch(profiles, choice.profile)) {
    // Runs under the claim already held by the caller, so the function passed in must not claim
    // the state word itself. The default pipeline also hands the word over and stops the engine,
    // which is why only the other branch does so.
    auto installed = co_await install_current(context, choice.python_install);
    if (!installed) co_return fail(installed.error());
    // A reported success is not enough: the profile on disk must be complete and without Torch
    // before the older runtime may go.
    if (!is_python_profile_complete(profiles, choice.profile) || profile_has_torch(profiles, choice.profile)) {
      co_return fail(kCurrentHostMissing);
    }
  } else {
    if (auto handed = RUNTIME_SETUP_STATE.hand_over(); !handed) co_return fail(handed.error());
    if (context.stop_engine) co_await context.stop_engine();
  }
  if (auto removed = delete_legacy_runtime_profile(profiles, choice.selection); !removed) co_return fail(removed.error());
  co_return co_await collect_runtime_status(context);
}

}  // namespace

asio::awaitable<Result<RuntimeSetupStatus>> delete_legacy_runtime(const InstallerContext& context,
                                                                  std::string selection,
                                                                  CurrentRuntimeInstall install_current) {
  auto guard = RUNTIME_SETUP_STATE.claim();
  if (!guard) co_return fail(guard.error());
  auto profiles = layout::python_runtimes_root(context.data_root);
  // Failures up to the selection check return directly, without a log entry or engine start,
  // because the engine has not been touched yet.
  if (!profiles) co_return fail(profiles.error().message());

  const LegacyChoice* choice = nullptr;
  for (const auto& candidate : kChoices) {
    if (selection == candidate.selection) choice = &candidate;
  }
  if (!choice) co_return fail(kLegacySelectionRefusal);

  auto removed = co_await remove_legacy(context, *choice, *profiles, install_current);
  if (removed) co_return removed;
  // Reached after any failure in the helper, even one that came before the engine was stopped.
  if (context.start_engine) co_await context.start_engine();
  co_return fail(log_runtime_failure(context.data_root, *context.clock, "Delete runtime (" + selection + ")",
                                     removed.error()));
}

}  // namespace quenari::installer
