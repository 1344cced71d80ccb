#pragma once
// The runtime install progress event and the cancel command that meets a
// running operation only in its state word.

#include <functional>
#include <optional>
#include <string>

#include "core/events.hpp"
#include "core/json.hpp"
#include "installer/state_words.hpp"

namespace quenari::installer {

inline constexpr const char* kRuntimeInstallProgressEvent = "quenari://runtime-install-progress";

struct RuntimeInstallProgress {
  std::string phase;
  std::string label;
  float progress = 0;
  std::optional<std::string> payload;  // payload id, or null for the whole operation
};

/// {phase, label, progress, payload} in this order.
OrderedJson to_json(const RuntimeInstallProgress& progress);

/// A percent as JSON: the shortest decimal that reads back as the same 32-bit
/// value; null for NaN.
OrderedJson progress_number(float percent);

/// Clamps the percent to 0..100 (NaN stays NaN) and sends the event; a failure
/// to send is ignored.
void emit_runtime_install_progress(const EventEmitter& emit, std::string phase, std::string label, float progress,
                                   std::optional<std::string> payload);

/// The `cancel_runtime_install` command: 1 to 3 on RUNTIME_SETUP_STATE; when
/// it happened, one "cancelling" event and true; otherwise nothing and false.
bool cancel_runtime_install(const EventEmitter& emit);

}  // namespace quenari::installer
