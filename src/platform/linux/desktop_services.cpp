// Notifications and opening addresses or files in the user's default application.

#include <libnotify/notify.h>

#include <thread>

#include "core/logging.hpp"
#include "platform/linux/app_impl.hpp"

namespace quenari::platform {

namespace {

auto log() { return logging::get("quenari_windows::platform"); }

Status launch_default(const std::string& uri) {
  GError* raw_error = nullptr;
  // GIO's error is kept while xdg-open is tried, because it is the one reported if both fail.
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error)) return {};
  const gtk::GErrorPtr error(raw_error);
  // Without a desktop session GIO may know no handler; xdg-open often still does.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(uri.c_str()), nullptr};
  GError* spawn_error = nullptr;
  const bool spawned = g_spawn_async(nullptr, argv, nullptr,
                                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                 G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL),
                                     nullptr, nullptr, nullptr, &spawn_error);
  const gtk::GErrorPtr spawn_failure(spawn_error);
  // This means only that xdg-open started; whether it found a handler is not known here.
  if (spawned) return {};
  return fail("failed to open " + uri + ": " + gtk::message_of(error, "unknown error"));
}

}  // namespace

// The thread captures copies of the strings and never touches the App, so it may outlive both this
// call and its arguments.
void App::notify(const std::string& title, const std::string& body) {
  const std::string app_name = impl_->context.config.product_name;
  // The notification service is a D-Bus round trip that may be slow or
  // absent; it never holds up the event loop.
  std::thread([app_name, title, body] {
    // Initialises libnotify on first use; later notifications find it ready.
    if (!notify_is_initted() && !notify_init(app_name.c_str())) {
      log()->warn("desktop notifications are not available");
      return;
    }
    gtk::GObjectPtr<NotifyNotification> notification(notify_notification_new(title.c_str(), body.c_str(), nullptr));
    GError* raw_error = nullptr;
    const bool shown = notify_notification_show(notification.get(), &raw_error);
    const gtk::GErrorPtr error(raw_error);
    if (!shown) log()->warn("failed to show notification: {}", gtk::message_of(error, "unknown error"));
  }).detach();
}

Status App::open_url(const std::string& url) {
  // The prefix is compared as written, in lower case. A file: address is refused here; files go
  // through open_path().
  if (!(url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:"))) {
    return fail("only http, https and mailto addresses can be opened");
  }
  return launch_default(url);
}

Status App::open_path(const std::filesystem::path& path) {
  std::error_code ec;
  // With an error code the check doesn't throw, and a path that cannot be examined counts as
  // missing.
  if (!std::filesystem::exists(path, ec)) return fail("path does not exist: " + path.string());
  gtk::GCharPtr uri(g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, nullptr));
  if (!uri) return fail("invalid path: " + path.string());
  return launch_default(uri.get());
}

}  // namespace quenari::platform
