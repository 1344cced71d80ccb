#pragma once
// The Select & Read overlay's shared state: where it sits along the top edge
// of the primary monitor, and the status last pushed to it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/data_root_fn.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_fields.hpp"
#include "platform/geometry.hpp"

namespace quenari::select_read {

inline constexpr const char* kNotchPositionFile = "select-read-notch-position.json";
/// Sent to the overlay window with every status stored, before the window is
/// shown, so its page follows the reading without polling.
inline constexpr const char* kNotchStatusEvent = "quenari://select-read-notch";
/// Width used when the overlay's own width cannot be read.
inline constexpr int kNotchFallbackWidth = 398;

struct NotchStatus {
  std::string phase = "hidden";
  std::string label;
  double progress = 0.0;
  std::uint64_t queue_count = 0;

  bool operator==(const NotchStatus&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("phase", &NotchStatus::phase), field("label", &NotchStatus::label),
                      field("progress", &NotchStatus::progress), field("queueCount", &NotchStatus::queue_count)};
  }
};

NotchStatus hidden_notch_status();
OrderedJson to_json(const NotchStatus& status);

/// The most of a pushed phase (a word such as "playing") and label (a model
/// name, a short message) kept, in bytes; longer ones are cut and end in "…".
inline constexpr std::size_t kMaxNotchPhase = 32;
inline constexpr std::size_t kMaxNotchLabel = 200;

/// A status pushed by the interface: label "" and progress 0 when not given,
/// progress held within 0..1, phase and label cut to their bounds.
NotchStatus notch_status_from(std::string phase, std::optional<std::string> label, std::optional<double> progress,
                              std::optional<std::uint64_t> queue_count);

/// The load rule of the position file: its finite "horizontal", else 0.5.
double load_notch_position(const std::filesystem::path& file);
/// The written form: {"horizontal":0.5}
std::string notch_position_text(double horizontal);

/// The overlay's offset from the monitor's left edge: free width times the
/// position clamped to 0..1, rounded half away from zero; NaN gives 0.
std::int32_t notch_offset(std::int32_t free_width, double horizontal);

/// What placing the overlay needs of its window.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  virtual std::optional<platform::Monitor> primary_monitor() const = 0;
  virtual Result<platform::PhysicalSize> outer_size() const = 0;
  virtual Result<platform::PhysicalPosition> outer_position() const = 0;
  virtual Status set_position(platform::PhysicalPosition position) = 0;
};

class SelectReadNotchState {
 public:
  SelectReadNotchState(double horizontal, NotchStatus status)
      : horizontal_(horizontal), notch_status_(std::move(status)) {}

  double horizontal() const;
  void set_horizontal(double value);
  NotchStatus notch_status() const;
  void set_notch_status(NotchStatus status);

  /// Moves the overlay to its place on the primary monitor's top edge; every
  /// failure is ignored and nothing moves when it already stands there.
  void place(OverlayWindow& window) const;

 private:
  mutable std::mutex horizontal_mutex_;
  double horizontal_;
  mutable std::mutex status_mutex_;
  NotchStatus notch_status_;
};

/// Moves the overlay (`window`, null when it does not exist) to the left
/// edge `x`, held within the primary monitor's top edge, and keeps the new
/// position; with `persist` it is also saved in the data root. Answers the
/// left edge applied.
Result<std::int32_t> move_notch(SelectReadNotchState& state, OverlayWindow* window, std::int32_t x, bool persist,
                                const DataRootFn& data_root);

}  // namespace quenari::select_read
