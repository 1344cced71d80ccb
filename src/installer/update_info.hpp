#pragma once
// What the application update is built on: the update feed's address, the
// update record a feed check finds, what the interface learns of it
// (`AppUpdateInfo` with its date text), the update progress event, and the
// `cancel_app_update` command, which meets a running update only in
// APP_UPDATE_STATE.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/events.hpp"
#include "core/json.hpp"

namespace quenari::installer {

inline constexpr const char* kAppUpdateProgressEvent = "quenari://app-update-progress";

/// The update feed's address: $QUENARI_UPDATE_FEED_URL when set (a local or
/// test feed), else the build setting.
std::string update_feed_address();

/// The feed address checked to be an absolute http or https URL; fails with
/// "invalid update endpoint URL: " and the address.
Result<std::string> update_endpoint_url();
Result<std::string> update_endpoint_url(const std::string& address);

/// A publication date with its UTC offset.
struct UpdateDate {
  std::int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // east of UTC
};

/// An RFC 3339 date and time ("2025-06-01T09:05:00Z", "...T13:30:15.25+02:00").
std::optional<UpdateDate> parse_update_date(std::string_view text);

/// "2025-06-01 9:05:00.0 +00:00:00": date, time without the hour's leading
/// zero and with the fraction's trailing zeros dropped, offset with seconds.
std::string format_update_date(const UpdateDate& date);

/// A newer version the feed publishes, as the update check finds it.
struct UpdateRecord {
  std::string version;
  std::string current_version;
  std::optional<std::string> body;
  std::optional<UpdateDate> date;
  std::string download_url;
  std::string signature;  // minisign signature of the package
};

struct AppUpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> body;
  std::optional<std::string> date;
};

AppUpdateInfo app_update_info_from_update(UpdateRecord record);

/// {version, currentVersion, body, date} in this order.
OrderedJson to_json(const AppUpdateInfo& info);

struct AppUpdateProgress {
  std::string phase;
  std::string label;
  float progress = 0;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
};

/// {phase, label, progress, downloadedBytes, totalBytes} in this order.
OrderedJson to_json(const AppUpdateProgress& progress);

/// Clamps the percent to 0..100 (NaN stays NaN and is sent as null) and sends
/// the event; a failure to send is ignored.
void emit_app_update_progress(const EventEmitter& emit, std::string phase, std::string label, float progress,
                              std::uint64_t downloaded_bytes, std::optional<std::uint64_t> total_bytes);

/// The `cancel_app_update` command: 1 to 3 on APP_UPDATE_STATE; when it
/// happened, one "cancelling" event and true; otherwise nothing and false.
bool cancel_app_update(const EventEmitter& emit);

}  // namespace quenari::installer
