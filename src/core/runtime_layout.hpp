#pragma once
// Where the speech runtimes live in the data root, and how a Python runtime
// profile is laid out on this platform: the interpreter is `python` at the
// top of the profile or in `bin`, and packages live in
// `lib/python3.X/site-packages`. The engine host and the installer both read
// this one table.

#include <array>
#include <filesystem>
#include <optional>

#include "core/data_root_fn.hpp"
#include "core/error.hpp"

namespace quenari::layout {

inline constexpr const char* kPythonInterpreter = "python";
inline constexpr const char* kPythonScriptsFolder = "bin";

/// `py` in the data root, the folder of the Python runtime profiles; not created.
Result<std::filesystem::path> python_runtimes_root(const DataRootFn& data_root);

/// `runtime/native` in the data root; neither created nor tested.
Result<std::filesystem::path> native_runtime_root(const DataRootFn& data_root);

/// The places a profile's interpreter may stand, in the order they are tried.
std::array<std::filesystem::path, 2> profile_interpreters(const std::filesystem::path& profile);

/// A profile's root folder: the interpreter's folder, or its parent when that is `bin`.
std::filesystem::path python_profile_root(const std::filesystem::path& interpreter);

/// The profile's `lib/python3.X/site-packages` (the newest Python when several
/// exist; versions compare as numbers), when there is one.
std::optional<std::filesystem::path> profile_site_packages(const std::filesystem::path& profile);

/// The site-packages of the profile `interpreter` belongs to.
std::optional<std::filesystem::path> python_site_packages(const std::filesystem::path& interpreter);

}  // namespace quenari::layout
