/*
 * Converts between a fraction of the free width and a pixel position along the top edge of the
 * primary monitor, and builds and keeps the status the overlay shows. The fraction is read from a
 * small JSON file and held in SelectReadNotchState; place turns it into a window position, and
 * move_notch goes the other way, from a pixel to a fraction that it stores and may save. Fraction
 * and status each have their own mutex, and neither is held during a window or file call.
 */
#include "select_read/notch_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/files.hpp"
#include "core/text.hpp"

namespace quenari::select_read {

NotchStatus hidden_notch_status() { return NotchStatus{}; }

OrderedJson to_json(const NotchStatus& status) { return to_ordered_json(status); }

NotchStatus notch_status_from(std::string phase, std::optional<std::string> label, std::optional<double> progress,
                              std::optional<std::uint64_t> queue_count) {
  // Stored, sent to the overlay and answered on the event-loop thread: cut to what the overlay shows.
  return NotchStatus{text::quoted_prefix(phase, kMaxNotchPhase), text::quoted_prefix(label.value_or(""), kMaxNotchLabel),
                     std::clamp(progress.value_or(0.0), 0.0, 1.0), queue_count.value_or(0)};
}

double load_notch_position(const std::filesystem::path& file) {
  constexpr double kDefault = 0.5;
  const auto content = files::read_all(file);
  if (!content) return kDefault;
  const auto json = parse_object_with_unique_keys(*content, {"horizontal"});
  if (!json || !json->contains("horizontal")) return kDefault;
  const Json& value = json->at("horizontal");
  if (!value.is_number()) return kDefault;
  const double horizontal = value.get<double>();
  // A finite value outside 0..1 is returned as it stands: 1.7 is held to 1 only when notch_offset
  // works out the pixels.
  return std::isfinite(horizontal) ? horizontal : kDefault;
}

std::string notch_position_text(double horizontal) {
  OrderedJson json = OrderedJson::object();
  json["horizontal"] = horizontal;
  return json.dump();
}

namespace {

// Stops at the 32-bit limits instead of wrapping: 2147483000 + 1000, summed in 64 bits, becomes
// 2147483647.
std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
}

/// The free width beside an overlay of `window_width` on a monitor of `monitor_width`.
int free_width(int monitor_width, int window_width) {
  // A monitor 1920 wide and an overlay 398 wide leave 1522. An overlay as wide as the monitor or
  // wider leaves 0, so it starts at the left edge and not beyond it.
  return window_width >= monitor_width ? 0 : monitor_width - window_width;
}

}  // namespace

std::int32_t notch_offset(std::int32_t free_width, double horizontal) {
  // NaN has no order, so it goes around std::clamp, stays NaN through the rounding and becomes 0
  // below.
  const double clamped = std::isnan(horizontal) ? horizontal : std::clamp(horizontal, 0.0, 1.0);
  const double offset = std::round(static_cast<double>(free_width) * clamped);
  if (std::isnan(offset)) return 0;
  // Converting a double outside the 32-bit range is undefined, so both ends are tested before the
  // cast.
  if (offset >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (offset <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(offset);
}

double SelectReadNotchState::horizontal() const {
  std::lock_guard lock(horizontal_mutex_);
  return horizontal_;
}

void SelectReadNotchState::set_horizontal(double value) {
  std::lock_guard lock(horizontal_mutex_);
  horizontal_ = value;
}

NotchStatus SelectReadNotchState::notch_status() const {
  std::lock_guard lock(status_mutex_);
  // The copy is made under the lock, so the caller can go on using it while another thread stores
  // a new status.
  return notch_status_;
}

void SelectReadNotchState::set_notch_status(NotchStatus status) {
  std::lock_guard lock(status_mutex_);
  notch_status_ = std::move(status);
}

void SelectReadNotchState::place(OverlayWindow& window) const {
  const auto monitor = window.primary_monitor();
  if (!monitor) return;
  const auto size = window.outer_size();
  const int window_width = size ? size->width : kNotchFallbackWidth;
  // The offset counts from the monitor's own left edge. On a monitor that starts at x 1920 and is
  // 1920 wide, a 398 wide overlay at 0.5 gets offset 761 and stands at 2681.
  const std::int32_t offset = notch_offset(free_width(monitor->size.width, window_width), horizontal());
  const platform::PhysicalPosition target{monitor->position.x + offset, monitor->position.y};
  // When the current position cannot be read, the window is moved anyway.
  if (const auto current = window.outer_position(); current && current->x == target.x && current->y == target.y) {
    return;
  }
  (void)window.set_position(target);
}

Result<std::int32_t> move_notch(SelectReadNotchState& state, OverlayWindow* window, std::int32_t x, bool persist,
                                const DataRootFn& data_root) {
  if (!window) return fail("Select & Read overlay is unavailable.");
  const auto monitor = window->primary_monitor();
  if (!monitor) return fail("No display is available.");
  // Unlike in place, an unreadable width is an error here: a fraction worked out from the fallback
  // width would be stored and perhaps saved.
  const auto size = window->outer_size();
  if (!size) return fail(size.error().message());
  const int free = free_width(monitor->size.width, size->width);
  const std::int32_t left = monitor->position.x;
  // The free width is 0 or more, so the upper bound is not below the left one, as std::clamp
  // requires. With the monitor at 1920 and 1522 free, x 4000 is held to 3442.
  const std::int32_t applied = std::clamp(x, left, saturate(static_cast<std::int64_t>(left) + free));
  // The inverse of notch_offset: 2681 on that monitor gives 761 / 1522 = 0.5. Without free width
  // the centre is taken, which also avoids dividing by zero.
  const double horizontal = free > 0 ? static_cast<double>(applied - left) / free : 0.5;
  state.set_horizontal(horizontal);
  if (auto moved = window->set_position({applied, monitor->position.y}); !moved) return fail(moved.error().message());
  // Saving comes last, so an error from here on means that the overlay has already moved and the
  // state already holds the new fraction.
  if (persist) {
    auto root = data_root();
    if (!root) return fail(root.error().message());
    if (auto saved = files::write_atomically(*root / kNotchPositionFile, notch_position_text(horizontal)); !saved) {
      return fail(saved.error().message());
    }
  }
  return applied;
}

}  // namespace quenari::select_read
