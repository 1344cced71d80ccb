/*
 * Checks the feed address, turns feed dates into the text the interface shows, and reports update
 * progress and cancellation. Date parsing consumes a string view from the front, one field after
 * another, and gives up at the first mismatch; formatting works from the resulting numbers, so the
 * original spelling is not kept. Cancelling only marks the shared APP_UPDATE_STATE and sends an
 * event, leaving the running update to notice the mark and stop.
 */
#include "installer/update_info.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "build_settings.hpp"
#include "core/text.hpp"
#include "installer/progress.hpp"
#include "installer/state_words.hpp"

namespace quenari::installer {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

/// `width` decimal digits at the front of `text`, consumed.
std::optional<unsigned> take_digits(std::string_view& text, std::size_t width) {
  if (text.size() < width) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + unsigned(text[i] - '0');
  }
  // Reached only when the whole field is digits, so a failed call leaves `text` unchanged.
  text.remove_prefix(width);
  return value;
}

bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

bool leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12 because it indexes the table; parse_update_date tests the month earlier
// in the same condition.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

std::string two_digits(unsigned value) {
  // Keeps only the last two digits: 7 gives "07" and 123 gives "23".
  return std::string(1, char('0' + value / 10 % 10)) + char('0' + value % 10);
}

}  // namespace

std::string update_feed_address() {
  // An empty value or one that is not valid UTF-8 is treated as unset.
  if (const char* value = std::getenv("QUENARI_UPDATE_FEED_URL"); value && *value && text::is_valid_utf8(value)) {
    return value;
  }
  return QUENARI_UPDATE_FEED_URL;
}

Result<std::string> update_endpoint_url() { return update_endpoint_url(update_feed_address()); }

Result<std::string> update_endpoint_url(const std::string& address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  const std::string refusal = "invalid update endpoint URL: " + address;
  // With no flags libcurl does not guess a scheme, so "example.com/feed" is refused here.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return fail(refusal);
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return fail(refusal);
  // libcurl allocated this text, so it is copied before being released with `curl_free`.
  const std::string scheme_text = scheme;
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https") return fail(refusal);
  // Returns the text as given, not a form rebuilt by libcurl.
  return address;
}

std::optional<UpdateDate> parse_update_date(std::string_view text) {
  UpdateDate date;
  const auto year = take_digits(text, 4);
  if (!year || !take(text, '-')) return std::nullopt;
  const auto month = take_digits(text, 2);
  if (!month || !take(text, '-')) return std::nullopt;
  const auto day = take_digits(text, 2);
  if (!day || text.empty() || (text.front() != 'T' && text.front() != 't' && text.front() != ' ')) return std::nullopt;
  text.remove_prefix(1);
  const auto hour = take_digits(text, 2);
  if (!hour || !take(text, ':')) return std::nullopt;
  const auto minute = take_digits(text, 2);
  if (!minute || !take(text, ':')) return std::nullopt;
  const auto second = take_digits(text, 2);
  if (!second) return std::nullopt;
  date.year = *year;
  date.month = *month;
  date.day = *day;
  date.hour = *hour;
  date.minute = *minute;
  date.second = *second;
  // The month is tested before days_in_month uses it. Second 60 is accepted to allow for leap
  // seconds.
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > days_in_month(date.year, date.month) ||
      date.hour > 23 || date.minute > 59 || date.second > 60) {
    return std::nullopt;
  }
  if (take(text, '.')) {
    std::uint32_t nanos = 0;
    int digits = 0;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
      // Digits after the ninth are consumed but dropped, so the fraction is cut off, not rounded.
      if (digits < 9) nanos = nanos * 10 + std::uint32_t(text.front() - '0');
      ++digits;
      text.remove_prefix(1);
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".25" reads as 25 with two digits, and seven
    // multiplications by ten make it 250000000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
    date.nanosecond = nanos;
  }
  if (text == "Z" || text == "z") return date;
  // The rest must be exactly a sign and "hh:mm", so trailing text or a missing offset is refused.
  if (text.size() != 6 || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  const int sign = text.front() == '-' ? -1 : 1;
  text.remove_prefix(1);
  const auto offset_hours = take_digits(text, 2);
  if (!offset_hours || !take(text, ':')) return std::nullopt;
  const auto offset_minutes = take_digits(text, 2);
  if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
  // "-05:30" becomes -(5 * 3600 + 30 * 60) = -19800.
  date.offset_seconds = sign * std::int32_t(*offset_hours * 3600 + *offset_minutes * 60);
  return date;
}

std::string format_update_date(const UpdateDate& date) {
  std::string out;
  const std::int64_t year = date.year;
  // Adding one before negating avoids overflow for the lowest 64-bit year, whose positive
  // counterpart does not fit the signed type.
  const std::uint64_t magnitude = year < 0 ? std::uint64_t(-(year + 1)) + 1 : std::uint64_t(year);
  if (year < 0) out += '-';
  if (year > 9999) out += '+';
  std::string digits = std::to_string(magnitude);
  // Pads the digits only, after the sign is written: year -5 gives "-0005".
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  out += digits + "-" + two_digits(date.month) + "-" + two_digits(date.day) + " ";

  // The remainder has at most nine digits, which keeps the padding count below from wrapping
  // around. 5000000 is padded to "005000000" and then trimmed to "005"; zero keeps a single "0".
  std::string fraction = std::to_string(date.nanosecond % 1'000'000'000u);
  fraction.insert(0, 9 - fraction.size(), '0');
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  out += std::to_string(date.hour) + ":" + two_digits(date.minute) + ":" + two_digits(date.second) + "." + fraction + " ";

  const std::int64_t offset = date.offset_seconds;
  const std::uint64_t absolute = offset < 0 ? std::uint64_t(-offset) : std::uint64_t(offset);
  out += offset < 0 ? '-' : '+';
  // Works on the absolute value because the sign is already written: -19800 gives "-05:30:00".
  out += two_digits(unsigned(absolute / 3600)) + ":" + two_digits(unsigned(absolute / 60 % 60)) + ":" +
         two_digits(unsigned(absolute % 60));
  return out;
}

// The download address and the signature are not carried over to the interface's record.
AppUpdateInfo app_update_info_from_update(UpdateRecord record) {
  AppUpdateInfo info;
  info.version = std::move(record.version);
  info.current_version = std::move(record.current_version);
  info.body = std::move(record.body);
  if (record.date) info.date = format_update_date(*record.date);
  return info;
}

OrderedJson to_json(const AppUpdateInfo& info) {
  OrderedJson json = OrderedJson::object();
  json["version"] = info.version;
  json["currentVersion"] = info.current_version;
  json["body"] = info.body ? OrderedJson(*info.body) : OrderedJson(nullptr);
  json["date"] = info.date ? OrderedJson(*info.date) : OrderedJson(nullptr);
  return json;
}

OrderedJson to_json(const AppUpdateProgress& progress) {
  OrderedJson json = OrderedJson::object();
  json["phase"] = progress.phase;
  json["label"] = progress.label;
  json["progress"] = progress_number(progress.progress);
  json["downloadedBytes"] = progress.downloaded_bytes;
  json["totalBytes"] = progress.total_bytes ? OrderedJson(*progress.total_bytes) : OrderedJson(nullptr);
  return json;
}

void emit_app_update_progress(const EventEmitter& emit, std::string phase, std::string label, float progress,
                              std::uint64_t downloaded_bytes, std::optional<std::uint64_t> total_bytes) {
  if (progress < 0.0f) progress = 0.0f;
  if (progress > 100.0f) progress = 100.0f;
  if (!emit) return;
  try {
    emit(kAppUpdateProgressEvent, to_json(AppUpdateProgress{std::move(phase), std::move(label), progress,
                                                            downloaded_bytes, total_bytes}));
  } catch (...) {
    // An event that cannot be sent changes nothing for the update.
  }
}

bool cancel_app_update(const EventEmitter& emit) {
  // Succeeds only while the update is Running. When idle, already cancelled or past the hand-over,
  // no event is sent, so the interface never shows a cancel that was not accepted.
  if (!APP_UPDATE_STATE.request_cancel()) return false;
  emit_app_update_progress(emit, "cancelling", "Cancelling update download...", 0.0f, 0, std::nullopt);
  return true;
}

}  // namespace quenari::installer
