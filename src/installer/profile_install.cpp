/*
 * Puts Python runtime profiles under the runtimes root by renaming folders, with the old profile
 * set aside first, so a failed rename can be undone and an interrupted swap repaired by a later
 * run. One path moves an already unpacked payload profile into `c` or `g`; the other goes from the
 * compatibility manifest through download, checks and a trial import to a swap into `c.legacy` or
 * `g.legacy`. They meet in the legacy names: the first may park an installed Torch profile there,
 * which the second later treats as the copy to replace. Both check the staged profile and its
 * links before the installed one is moved aside.
 */
#include "installer/profile_install.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/runtime_layout.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "installer/archive.hpp"
#include "installer/cancellable.hpp"
#include "installer/extraction.hpp"
#include "installer/limited_run.hpp"
#include "installer/manifest.hpp"
#include "installer/payload_plan.hpp"
#include "installer/payload_transfer.hpp"
#include "installer/progress.hpp"
#include "installer/python_profiles.hpp"

namespace quenari::installer {
namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return text::sanitize_utf8(path.string()); }

/// Whether anything is at `path`, links included.
bool present(const fs::path& path) {
  // lstat does not follow links, so a dangling link still counts as present. A failed lookup for
  // another reason, such as a denied folder, reads as absent.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The caller passes the outcome of a system call directly, so errno still belongs to that call
// when it is read here. Nothing that may change errno should come between the two.
Status os_status(bool ok) {
  if (ok) return {};
  return fail(Error::from_errno(errno));
}

// A path that does not exist is a success, and links inside the tree are removed without following
// them.
Status remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return {};
}

// Folders that are already there count as success, so callers need not test first.
Status create_tree(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return {};
}

// POSIX rename replaces a folder only when it is empty and does not cross file systems. The swaps
// therefore clear the backup name and move the old profile away first, and the stage has to share
// a file system with the profiles.
Status rename_folder(const fs::path& from, const fs::path& to) { return os_status(::rename(from.c_str(), to.c_str()) == 0); }

/// The profile leaves its stage for the runtimes root: a link in it may
/// only lead to a place inside the profile itself.
Status profile_links_stay_inside(const fs::path& profile) {
  return check_links_stay_inside(profile, "runtime profile holds");
}

// One compatibility selection: its manifest entry, its folder in the unpacked archive and its
// installed folder. `entry` does not own the payload, so the parsed manifest must outlive the row.
struct LegacyRow {
  const RuntimePayload* entry;
  const char* profile;
  const char* target;
};

}  // namespace

// An id other than "cuda" falls to the CPU profile, the same default by which
// install_python_profile picks the target "c".
std::string payload_profile_name(std::string_view id) { return id == "cuda" ? "common-cuda" : "common-cpu"; }

fs::path payload_profiles_folder(const fs::path& stage) { return stage / "python" / "envs"; }

// Works in the order repair, check, set aside, place, check again. Errors found before the
// set-aside step leave the installed profile under its own name. The backup name decides what
// becomes of the old profile: `.previous` is deleted after the swap, `.legacy` stays.
asio::awaitable<Status> install_python_profile(const InstallerContext& context, std::string id, std::string selection,
                                               fs::path stage, fs::path profiles) {
  (void)context;
  const std::string profile = payload_profile_name(id);
  const fs::path envs = payload_profiles_folder(stage);
  const std::string target_name = id == "cuda" ? "g" : "c";
  const fs::path source = envs / profile;
  const fs::path target = profiles / target_name;
  const fs::path previous = profiles / (target_name + ".previous");
  const fs::path legacy = profiles / (target_name + ".legacy");
  // A crash during an earlier swap may have left the only good copy as the
  // backup: it is put back before anything else, whatever this install does.
  if (auto restored = co_await task_runtime().run_blocking([&] { return restore_interrupted_swap(target, previous); });
      !restored) {
    co_return fail(restored.error());
  }

  // The restore above has already run, so this refusal also leaves a working profile behind after
  // an earlier crash.
  if (selection.starts_with("python-") && profile_has_torch(envs, profile)) {
    co_return fail("The current Python payload still contains the older Torch runtime; the installed runtime was kept.");
  }
  // rename does not create missing parent folders, so the root must exist before the swap.
  if (auto made = co_await task_runtime().run_blocking([&profiles] { return create_tree(profiles); }); !made) {
    co_return fail(made.error().context("failed to create short runtime directory"));
  }
  // This is more than a read: the completeness check also creates cache folders inside the staged
  // profile.
  if (!is_python_profile_complete(envs, profile)) co_return fail("runtime payload contains an incomplete profile: " + profile);
  if (!present(source)) co_return fail("runtime payload is missing expected profile " + profile);
  if (auto contained = co_await task_runtime().run_blocking([&source] { return profile_links_stay_inside(source); });
      !contained) {
    co_return fail(contained.error());
  }

  // An installed Torch profile becomes the compatibility copy unless one exists already. For
  // "cuda", a `g` with Torch and no `g.legacy` moves to `g.legacy` and stays there; a `g` without
  // Torch, or with `g.legacy` taken, moves to `g.previous` and is removed after the swap.
  const bool preserve = profile_has_torch(profiles, target_name) && !present(legacy);
  const fs::path backup = preserve ? legacy : previous;
  // The restore step leaves a backup alone when the target exists, so a stale one can still be
  // here. It would block the rename below.
  if (!preserve && present(previous)) {
    if (auto cleared = co_await task_runtime().run_blocking([&previous] { return remove_tree(previous); }); !cleared) {
      co_return fail(cleared.error().context("failed to clear old runtime backup " + path_text(previous)));
    }
  }
  if (present(target)) {
    if (auto kept = co_await task_runtime().run_blocking([&] { return rename_folder(target, backup); }); !kept) {
      co_return fail(kept.error().context("failed to preserve old runtime profile " + path_text(target)));
    }
  }
  if (auto placed = co_await task_runtime().run_blocking([&] { return rename_folder(source, target); }); !placed) {
    // The chosen backup name was free before this swap, so what is there now is the profile just
    // moved away. It returns to its place before the error is reported; on a first install there
    // is nothing to move back.
    co_await task_runtime().run_blocking([&] {
      if (present(backup)) (void)rename_folder(backup, target);
      return 0;
    });
    co_return fail(placed.error().context("failed to install runtime profile " + path_text(source) + " to " + path_text(target)));
  }
  // A failed removal does not fail the install; the leftover is cleared by the next swap that
  // needs this name.
  if (!preserve && present(previous)) {
    co_await task_runtime().run_blocking([&previous] { return remove_tree(previous).has_value(); });
  }
  if (auto prepared = prepare_python_cache(target); !prepared) co_return fail(prepared.error());
  // Checked again under the final name, because the earlier check looked at the staged folder.
  if (!is_python_profile_complete(profiles, target_name)) {
    co_return fail(std::string(payload_display_label(id)) +
                   " runtime did not install all required Python files. Please try Install Runtime again.");
  }
  co_return Status{};
}

// Keeps the installed profile in place until the final blocking step; download, unpacking and the
// trial import all work below the cache folder. The finished archive and stage survive a failure
// after them, so a later attempt can pick them up.
asio::awaitable<Result<RuntimeSetupStatus>> install_compatibility_runtime(const InstallerContext& context,
                                                                          std::string selection) {
  const StateWord& word = RUNTIME_SETUP_STATE;
  const std::string url =
      context.compatibility_manifest.empty() ? compatibility_manifest_url() : context.compatibility_manifest;
  if (url.empty()) co_return fail(kNotConfiguredMessage);
  auto text = co_await fetch_runtime_manifest(url, word, context.clock);
  if (!text) co_return fail(text.error());
  // Catches a cancel that arrived while the manifest was being fetched, before parsing and the
  // download start.
  if (word.cancel_requested()) co_return fail(word.cancelled_message());
  auto manifest = parse_compatibility_manifest(*text);
  if (!manifest) co_return fail(manifest.error().context("failed to parse compatibility runtime manifest"));

  // Anything other than "legacy-cpu" is handled as the CUDA selection, so the caller has to pass
  // one of the two legacy names.
  const bool cpu = selection == "legacy-cpu";
  const LegacyRow row{cpu ? &manifest->payloads.cpu : &manifest->payloads.cuda, cpu ? "common-cpu" : "common-cuda",
                      cpu ? "c.legacy" : "g.legacy"};
  auto data_root = context.data_root();
  if (!data_root) co_return fail(data_root.error());
  auto profiles = layout::python_runtimes_root(context.data_root);
  if (!profiles) co_return fail(profiles.error());
  const fs::path downloads = *data_root / "cache" / "runtime-downloads";
  // The selection is part of the path, so CPU and CUDA stages never mix and a stage from an
  // earlier attempt is found again.
  const fs::path stage = *data_root / "cache" / "runtime-extract" / selection;
  const fs::path envs = payload_profiles_folder(stage);
  const fs::path stage_profile = envs / row.profile;
  const fs::path target = *profiles / row.target;
  const fs::path backup = *profiles / (std::string(row.target) + ".previous");

  if (auto made = co_await task_runtime().run_blocking([&downloads] { return create_tree(downloads); }); !made) {
    co_return fail(made.error());
  }
  const fs::path archive = payload_archive_path(downloads, selection, row.entry->sha256);
  remove_stale_payload_archives(downloads, selection, archive);
  // This install has a single payload, so nothing precedes it and its own size is the total; an
  // unlisted size becomes 0, meaning unknown.
  auto fetched = co_await download_runtime_payload(context, selection, *row.entry, archive, 0, row.entry->bytes.value_or(0));
  if (!fetched) co_return fail(fetched.error());
  if (auto verified = co_await verify_runtime_payload(context, selection, archive, row.entry->sha256); !verified) {
    co_return fail(verified.error());
  }
  // A refused hand-over ends the install here, before the engine is stopped or the stage is
  // changed.
  if (auto handed = RUNTIME_SETUP_STATE.hand_over(); !handed) co_return fail(handed.error());
  // The engine may be running from the compatibility profile that is replaced.
  if (context.stop_engine) co_await context.stop_engine();

  bool reuse = false;
  if (present(stage_profile) && profile_has_torch(envs, row.profile)) {
    // SentencePiece is supplied before the completeness check because that check requires it; an
    // older archive without it would otherwise be unpacked again each time.
    if (auto supplied = supply_sentencepiece(stage_profile, *profiles); !supplied) co_return fail(supplied.error());
    reuse = is_python_profile_complete(envs, row.profile) && profile_has_torch(envs, row.profile);
  }
  if (!reuse) {
    // Leftovers of a partial or unsuitable stage must not mix with the newly unpacked files.
    if (auto cleared = co_await task_runtime().run_blocking([&stage] { return remove_tree(stage); }); !cleared) {
      co_return fail(cleared.error());
    }
    if (auto made = co_await task_runtime().run_blocking([&stage] { return create_tree(stage); }); !made) {
      co_return fail(made.error());
    }
    if (auto unpacked = co_await extract_runtime_payload(context, selection, row.entry->bytes, archive, stage, 78.0f, 96.0f);
        !unpacked) {
      co_return fail(unpacked.error());
    }
  }
  // From here a reused and a newly unpacked stage take the same checks. For a reused one the
  // supply step returns at once, since the package is already there.
  if (!profile_has_torch(envs, row.profile)) co_return fail("The compatibility runtime archive does not contain Torch.");
  if (auto supplied = supply_sentencepiece(stage_profile, *profiles); !supplied) co_return fail(supplied.error());
  if (!is_python_profile_complete(envs, row.profile)) {
    co_return fail("The compatibility runtime archive is missing required Python packages.");
  }

  if (auto contained = co_await task_runtime().run_blocking(
          [&stage_profile] { return profile_links_stay_inside(stage_profile); });
      !contained) {
    co_return fail(contained.error());
  }

  std::optional<fs::path> interpreter;
  for (const auto& candidate : layout::profile_interpreters(stage_profile)) {
    // Candidates are tried in the order of the layout, and the first that exists wins.
    if (!interpreter && fs::exists(candidate)) interpreter = candidate;
  }
  // The file checks only see that packages are present; this import shows that they load. It also
  // covers yaml, which the completeness check does not look for.
  std::vector<std::string> check_args{
      std::string("-c"),
      std::string("import torch, sentencepiece, fastapi, uvicorn, pydantic, numpy, soundfile, huggingface_hub, yaml")};
  const LimitedRun check = co_await run_limited(interpreter.value_or(layout::profile_interpreters(stage_profile)[0]),
                                                std::move(check_args), context.import_check_limit);
  // `run` is read only after a start error and a timeout have been ruled out.
  if (check.start_error) co_return fail(*check.start_error);
  if (check.timed_out) co_return fail("compatibility runtime import check timed out");
  if (!check.run->status.exited || check.run->status.code != 0) {
    co_return fail("The compatibility runtime could not load Torch and SentencePiece: " +
                   text::trim(text::sanitize_utf8(check.run->err)));
  }

  // The whole swap runs as one blocking job. If a crash left only the backup, it first becomes the
  // target again and is then set aside like any installed profile, so a failed placement can still
  // return it.
  auto swapped = co_await task_runtime().run_blocking([&]() -> Status {
    if (auto made = create_tree(*profiles); !made) return made;
    if (auto restored = restore_interrupted_swap(target, backup); !restored) return restored;
    if (present(backup)) {
      if (auto cleared = remove_tree(backup); !cleared) return cleared;
    }
    if (present(target)) {
      if (auto kept = rename_folder(target, backup); !kept) return kept;
    }
    if (auto placed = rename_folder(stage_profile, target); !placed) {
      if (present(backup)) (void)rename_folder(backup, target);
      return fail(placed.error().context("failed to install compatibility runtime"));
    }
    (void)remove_tree(backup);
    (void)remove_tree(stage);
    // Cleanup comes after the profile is in place, and its failures are ignored because the
    // install has already succeeded.
    std::error_code ignored;
    fs::remove(archive, ignored);
    return {};
  });
  if (!swapped) co_return fail(swapped.error());
  emit_runtime_install_progress(context.emit, "complete", "Compatibility runtime installed.", 100.0f, selection);
  co_return co_await collect_runtime_status(context);
}

}  // namespace quenari::installer
