/*
 * Works out where Python and native runtimes live under a data root, and maps between a Python
 * profile folder, its interpreter and its site-packages. The data root comes from a callback that
 * may fail, and its error is passed on. Only the site-packages lookup reads the disk.
 */
#include "core/runtime_layout.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"

namespace quenari::layout {
namespace fs = std::filesystem;

namespace {

using files::is_dir;

/// The version numbers in a folder name such as "python3.11" ({3, 11}); a part
/// that is not a number ends the list.
std::vector<int> python_version_of(const std::string& name) {
  std::vector<int> version;
  // The name must begin with "python": substr throws on a shorter one.
  std::string_view rest = std::string_view(name).substr(std::string_view("python").size());
  while (!rest.empty()) {
    int number = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (ec != std::errc()) break;
    version.push_back(number);
    rest.remove_prefix(static_cast<size_t>(end - rest.data()));
    // A suffix ends the list but keeps the number before it, so "python3.11t" gives {3, 11}.
    if (!rest.starts_with('.')) break;
    rest.remove_prefix(1);
  }
  return version;
}

Result<fs::path> data_root_child(const DataRootFn& data_root, const fs::path& relative) {
  auto root = data_root();
  if (!root) return fail(root.error());
  return *root / relative;
}

}  // namespace

Result<fs::path> python_runtimes_root(const DataRootFn& data_root) { return data_root_child(data_root, "py"); }

Result<fs::path> native_runtime_root(const DataRootFn& data_root) {
  return data_root_child(data_root, fs::path("runtime") / "native");
}

std::array<fs::path, 2> profile_interpreters(const fs::path& profile) {
  return {profile / kPythonInterpreter, profile / kPythonScriptsFolder / kPythonInterpreter};
}

// Reverses profile_interpreters: an interpreter in the scripts folder lies two levels below its
// profile, any other one level. A bare file name gives an empty path.
fs::path python_profile_root(const fs::path& interpreter) {
  if (!interpreter.has_parent_path()) return {};
  const fs::path folder = interpreter.parent_path();
  if (folder.filename() == kPythonScriptsFolder) return folder.parent_path();
  return folder;
}

std::optional<fs::path> profile_site_packages(const fs::path& profile) {
  const fs::path lib = profile / "lib";
  if (!is_dir(lib)) return std::nullopt;
  std::vector<fs::path> candidates;
  std::error_code ec;
  // If the folder cannot be opened, the error code leaves the loop empty and the answer is
  // nothing.
  for (const auto& entry : fs::directory_iterator(lib, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("python3") && is_dir(entry.path() / "site-packages")) candidates.push_back(entry.path());
  }
  if (candidates.empty()) return std::nullopt;
  // Compares numbers, not text: {3, 9} is below {3, 11}, though "python3.9" sorts after
  // "python3.11". The name settles equal versions, so the choice does not depend on directory
  // order.
  const auto newest = std::max_element(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
    const std::string x = a.filename().string(), y = b.filename().string();
    return std::pair(python_version_of(x), x) < std::pair(python_version_of(y), y);
  });
  return *newest / "site-packages";
}

std::optional<fs::path> python_site_packages(const fs::path& interpreter) {
  if (!interpreter.has_parent_path()) return std::nullopt;
  return profile_site_packages(python_profile_root(interpreter));
}

}  // namespace quenari::layout
