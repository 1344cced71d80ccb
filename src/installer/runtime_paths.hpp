#pragma once
// Folders of the installed speech runtimes in the data root.

#include <filesystem>
#include <functional>

#include "core/data_root_fn.hpp"
#include "core/error.hpp"

namespace quenari::installer {


/// `runtime/native` in the data root; neither created nor tested.
Result<std::filesystem::path> native_runtime_root(const DataRootFn& data_root);

/// `py` in the data root, the folder of the Python runtime profiles; not created.
Result<std::filesystem::path> python_runtimes_root(const DataRootFn& data_root);

}  // namespace quenari::installer
