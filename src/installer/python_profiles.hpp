#pragma once
// The Python runtime profiles in the data root's `py` folder (`c`, `g` and the
// older Torch runtimes `c.legacy`, `g.legacy`): completeness, package caches,
// the Torch mark, guarded deletion of an older runtime, and the SentencePiece
// supply for an older runtime that lacks it.
// The layout of a profile is core/runtime_layout.hpp's.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quenari::installer {

/// The interpreter and the engine's packages are there, and the package
/// caches could be prepared. Every failure reads as false.
bool is_python_profile_complete(const std::filesystem::path& profiles, std::string_view name);

/// Creates `__pycache__` in `librosa/core`, `librosa` and `numba` of the
/// profile's site-packages where those folders exist.
Status prepare_python_cache(const std::filesystem::path& profile);

/// `torch/__init__.py` of the profile's site-packages is a regular file.
bool profile_has_torch(const std::filesystem::path& profiles, std::string_view name);

/// Puts back the backup (`{name}.previous`) of a swap that was interrupted
/// between its two renames, when the profile itself is missing.
Status restore_interrupted_swap(const std::filesystem::path& target, const std::filesystem::path& backup);

/// The same for every profile (`c`, `g`, `c.legacy`, `g.legacy`) in
/// `profiles`; a failure leaves that profile as it was.
void restore_interrupted_swaps(const std::filesystem::path& profiles);

/// Removes `c.legacy` ("legacy-cpu") or `g.legacy` ("legacy-cuda") after
/// checking that it is a real folder directly inside `profiles`. Links inside
/// it are removed as links. The engine must be stopped first.
Status delete_legacy_runtime_profile(const std::filesystem::path& profiles, std::string_view selection);

/// Gives `profile` the SentencePiece package (with its dist-info folders) of
/// the first current profile (`c`, then `g`) that has it, unless it has its own.
Status supply_sentencepiece(const std::filesystem::path& profile, const std::filesystem::path& profiles);

/// Copies a folder tree; files replace files of the same name, other files
/// of the destination stay. The first failure is answered as the system error.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace quenari::installer
