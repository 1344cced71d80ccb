/*
 * Judges, repairs, completes and deletes Python profile folders for the installer. A profile is
 * judged by files on disk alone: an interpreter, a site-packages folder and certain package files,
 * with Torch tested separately because it marks the older runtimes. The swap repair relies on the
 * naming rule that the backup of a profile is its name plus `.previous`. Failures come back as a
 * Status, except in the repair of all profiles, which ignores them.
 */
#include "installer/python_profiles.hpp"

#include <algorithm>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/runtime_layout.hpp"

namespace quenari::installer {
namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return text::sanitize_utf8(path.string()); }

/// Whether anything is at `path`, links included.
bool present(const fs::path& path) {
  std::error_code ec;
  // The type is read from the link itself, so a dangling link is present; a lookup error counts as
  // absent.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

Status restore_interrupted_swap(const fs::path& target, const fs::path& backup) {
  // A swap renames target to backup and then the new profile to target. A stop between the two
  // leaves just the backup, the one case repaired here; with both present the target stands and
  // the backup is left to the caller.
  if (present(target) || !present(backup)) return {};
  std::error_code ec;
  fs::rename(backup, target, ec);
  if (ec) return fail(Error::from_error_code(ec).context("failed to restore runtime profile backup " + path_text(backup)));
  return {};
}

// The names are independent: a failed repair of one does not keep the others from being tried.
void restore_interrupted_swaps(const fs::path& profiles) {
  for (const char* name : {"c", "g", "c.legacy", "g.legacy"}) {
    (void)restore_interrupted_swap(profiles / name, profiles / (std::string(name) + ".previous"));
  }
}

// One existing interpreter candidate is enough, but every listed package file is required. The
// last step creates cache folders, so this call writes to the profile, and a cache folder that
// cannot be made counts as incomplete.
bool is_python_profile_complete(const fs::path& profiles, std::string_view name) {
  const fs::path profile = profiles / name;
  const auto interpreters = layout::profile_interpreters(profile);
  if (std::none_of(interpreters.begin(), interpreters.end(), [](const fs::path& p) { return files::exists(p); })) {
    return false;
  }
  const auto site = layout::profile_site_packages(profile);
  if (!site) return false;
  for (const char* entry : {"fastapi/__init__.py", "uvicorn/__init__.py", "pydantic/__init__.py", "soundfile.py",
                            "numpy/__init__.py", "sentencepiece/__init__.py", "huggingface_hub/__init__.py"}) {
    if (!files::exists(*site / entry)) return false;
  }
  return prepare_python_cache(profile).has_value();
}

Status prepare_python_cache(const fs::path& profile) {
  const auto site = layout::profile_site_packages(profile);
  // Without site-packages there is nothing to prepare, which is a success;
  // is_python_profile_complete rejects that case itself.
  if (!site) return {};
  for (const char* parent : {"librosa/core", "librosa", "numba"}) {
    if (!files::exists(*site / parent)) continue;
    const fs::path cache = *site / parent / "__pycache__";
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec) return fail(Error::from_error_code(ec).context("failed to prepare Python cache at " + path_text(cache)));
    // Something other than a folder at the cache path is reported as "already exists".
    if (!fs::is_directory(cache, ec)) {
      return fail(Error::from_errno(EEXIST).context("failed to prepare Python cache at " + path_text(cache)));
    }
  }
  return {};
}

// The package's own `__init__.py` decides, so an empty leftover `torch` folder does not count.
bool profile_has_torch(const fs::path& profiles, std::string_view name) {
  const auto site = layout::profile_site_packages(profiles / name);
  return site && files::is_file(*site / "torch" / "__init__.py");
}

Status delete_legacy_runtime_profile(const fs::path& profiles, std::string_view selection) {
  std::string folder;
  if (selection == "legacy-cpu") {
    folder = "c.legacy";
  } else if (selection == "legacy-cuda") {
    folder = "g.legacy";
  } else {
    return fail("Choose the older CPU or NVIDIA CUDA runtime to delete.");
  }
  const fs::path target = profiles / folder;
  std::error_code ec;
  const auto status = fs::symlink_status(target, ec);
  // A missing path may come without an error code, so one is filled in for the message.
  if (ec || status.type() == fs::file_type::not_found) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return fail(Error::from_error_code(ec).context("Older runtime was not found: " + path_text(target)));
  }
  // The status is that of the entry itself, so a link to a folder is refused here too.
  if (!fs::is_directory(status)) return fail("Refusing to delete a non-directory or linked runtime profile.");
  const fs::path canonical_profiles = fs::canonical(profiles, ec);
  if (ec) return fail(Error::from_error_code(ec).context("Python runtime folder was not found"));
  const fs::path canonical_target = fs::canonical(target, ec);
  if (ec) return fail(Error::from_error_code(ec).context("Older runtime folder was not found"));
  // Both paths are resolved, so a runtimes root reached through a link still matches. With the
  // root at /data/py, /data/py/c.legacy has the parent /data/py and passes. The root test is
  // needed because the parent of "/" is "/" itself.
  if (canonical_target == canonical_target.root_path() || canonical_target.parent_path() != canonical_profiles) {
    return fail("Refusing to delete a runtime outside the Python runtime folder.");
  }
  fs::remove_all(target, ec);
  if (ec) return fail(Error::from_error_code(ec).context("Could not delete the older runtime at " + path_text(target)));
  return {};
}

// Copies the package from the installed `c`, or from `g` when `c` lacks it. A profile that already
// has it is left unchanged, so repeated calls are harmless.
Status supply_sentencepiece(const fs::path& profile, const fs::path& profiles) {
  const auto target_site = layout::profile_site_packages(profile);
  if (target_site && files::is_file(*target_site / "sentencepiece" / "__init__.py")) return {};
  for (const char* source : {"c", "g"}) {
    const auto source_site = layout::profile_site_packages(profiles / source);
    if (!source_site || !files::is_file(*source_site / "sentencepiece" / "__init__.py")) continue;
    // A profile without site-packages gets the folder of the source's Python version.
    const fs::path site = target_site ? *target_site : profile / fs::relative(*source_site, profiles / source);
    if (auto copied = copy_dir_recursive(*source_site / "sentencepiece", site / "sentencepiece"); !copied) return copied;
    std::error_code ec;
    fs::directory_iterator entries(*source_site, ec);
    if (ec) return fail(Error::from_error_code(ec));
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
      const std::string name = entries->path().filename().string();
      // The metadata folder carries the version in its name, such as
      // sentencepiece-0.2.0.dist-info, so it is found by prefix and suffix and copied under the
      // same name.
      if (!name.starts_with("sentencepiece-") || !name.ends_with(".dist-info")) continue;
      if (auto copied = copy_dir_recursive(entries->path(), site / name); !copied) return copied;
    }
    // A failed increment turns the iterator into the end iterator, so a read error looks like a
    // finished loop until the code is checked.
    if (ec) return fail(Error::from_error_code(ec));
    return {};
  }
  return fail(
      "The older compatibility runtime omits SentencePiece, and no current Python runtime provides it. Install the "
      "current runtime first.");
}

// Merges into an existing destination: files of the same name are overwritten, others stay. An
// error stops the copy and leaves what was already copied.
Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(Error::from_error_code(ec));
  fs::directory_iterator entries(source, ec);
  if (ec) return fail(Error::from_error_code(ec));
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path child = destination / entries->path().filename();
    // Links are not taken for folders, so the recursion cannot follow a link loop. A link to a
    // file is copied as the file's content; a link to a folder makes copy_file fail.
    const auto status = entries->symlink_status(ec);
    if (ec) return fail(Error::from_error_code(ec));
    if (fs::is_directory(status)) {
      if (auto copied = copy_dir_recursive(entries->path(), child); !copied) return copied;
      continue;
    }
    fs::copy_file(entries->path(), child, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(Error::from_error_code(ec));
  }
  if (ec) return fail(Error::from_error_code(ec));
  return {};
}

}  // namespace quenari::installer
