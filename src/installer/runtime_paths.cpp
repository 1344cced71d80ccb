/*
 * Both functions ask the supplied callback for the data root, pass its error on, and otherwise
 * append fixed folder names to it.
 */
#include "installer/runtime_paths.hpp"

namespace quenari::installer {

Result<std::filesystem::path> native_runtime_root(const DataRootFn& data_root) {
  auto root = data_root();
  if (!root) return fail(root.error());
  return *root / "runtime" / "native";
}

Result<std::filesystem::path> python_runtimes_root(const DataRootFn& data_root) {
  auto root = data_root();
  if (!root) return fail(root.error());
  return *root / "py";
}

}  // namespace quenari::installer
