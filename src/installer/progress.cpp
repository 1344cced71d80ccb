/*
 * Turns install progress into JSON events and passes a cancel request to the shared state word.
 * Sending never fails the operation: a missing emitter or a throwing one is ignored.
 */
#include "installer/progress.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quenari::installer {

OrderedJson progress_number(float percent) {
  if (std::isnan(percent)) return nullptr;
  // The float's shortest text, read as a double, is written back as that same text.
  char buffer[32];
  // Widening 0.1f directly would print 0.10000000149011612; going through the text "0.1" gives the
  // double that prints as 0.1.
  const auto end = std::to_chars(buffer, buffer + sizeof(buffer), percent).ptr;
  return std::strtod(std::string(buffer, end).c_str(), nullptr);
}

OrderedJson to_json(const RuntimeInstallProgress& progress) {
  OrderedJson json = OrderedJson::object();
  json["phase"] = progress.phase;
  json["label"] = progress.label;
  json["progress"] = progress_number(progress.progress);
  json["payload"] = progress.payload ? OrderedJson(*progress.payload) : OrderedJson(nullptr);
  return json;
}

void emit_runtime_install_progress(const EventEmitter& emit, std::string phase, std::string label, float progress,
                                   std::optional<std::string> payload) {
  // Both comparisons are false for NaN, so it passes through and becomes null in the JSON.
  if (progress < 0.0f) progress = 0.0f;
  if (progress > 100.0f) progress = 100.0f;
  if (!emit) return;
  try {
    emit(kRuntimeInstallProgressEvent,
         to_json(RuntimeInstallProgress{std::move(phase), std::move(label), progress, std::move(payload)}));
  } catch (...) {
    // An event that cannot be sent changes nothing for the operation.
  }
}

bool cancel_runtime_install(const EventEmitter& emit) {
  // The event follows only an accepted request, so a refused cancel shows nothing.
  if (!RUNTIME_SETUP_STATE.request_cancel()) return false;
  emit_runtime_install_progress(emit, "cancelling", "Cancelling runtime download...", 0.0f, std::nullopt);
  return true;
}

}  // namespace quenari::installer
