#pragma once
// How a failed runtime operation reaches the user and the install log: the
// failure report with its chain of causes and system error details, the
// record appended to `logs/runtime-install.log`, and the final error of the
// manifest download.

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/data_root_fn.hpp"
#include "core/error.hpp"

namespace quenari::installer {

/// The error's message; "\nCaused by: " and each cause; then, for a system
/// error, "\nOS error code: " with its number and "\nError kind: " with its kind.
std::string runtime_error_report(const Error& error);

/// The kind of a system error number ("NotFound", "PermissionDenied", ...,
/// "Uncategorized").
std::string_view io_error_kind_name(int os_error);

/// Appends a record of the failure to `logs/runtime-install.log` in the data
/// root, logs it, and answers the report followed by "\nInstaller log: " and
/// the log's path, or by "\nInstaller log could not be written: " and the
/// reason. Never fails.
std::string log_runtime_failure(const DataRootFn& data_root, Clock& clock, std::string_view operation,
                                const Error& error);

/// "failed to download runtime manifest after 3 attempts: " and the last
/// failure's description (which is not kept as a cause).
Error manifest_attempts_error(const std::optional<Error>& last);

}  // namespace quenari::installer
