// The floor of Quenari's start-up: the smallest GTK + WebKitGTK program that
// shows a page. It opens one window with an inline page and reports that
// page's first frame exactly as the host does (when the frame after it
// begins), so the start-up benchmark can compare the two.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

#include "floor_drawing.hpp"

namespace {

// Everything is inline, so the first frame waits for no file or network request.
constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Quenari start-up floor</title>"
    "<style>html,body{margin:0;height:100%;background:#050505;color:#f4f4f6;font-family:sans-serif}</style>"
    "</head><body><p>Quenari</p></body></html>";

// Injected at document start, when the document is normally still loading, so it waits for the
// first readiness change; `once` stops the later change from reporting again. The outer animation
// callback runs before a frame is drawn and the inner one as the next frame begins, so the message
// follows the first frame.
constexpr const char* kReportPaint =
    "(function () {"
    "  var report = function () {"
    "    requestAnimationFrame(function () { requestAnimationFrame(function () {"
    "      window.webkit.messageHandlers.quenari.postMessage('paint'); }); });"
    "  };"
    "  if (document.readyState === 'loading') document.addEventListener('readystatechange', report, { once: true });"
    "  else report();"
    "})();";

/// Milliseconds since this process started (its start time in /proc against the boot clock).
double process_uptime_ms() {
  std::ifstream stat("/proc/self/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the program name in parentheses, which may itself hold spaces or
  // parentheses, so only the last one marks its end.
  const auto close = content.rfind(')');
  if (close == std::string::npos) return 0;
  // Skips the parenthesis and the space after it, so the stream begins at field 3.
  std::istringstream fields(content.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    // Field 22 is the process start time in clock ticks since boot.
    if (i == 22) start_ticks = std::stoull(field);
  }
  timespec now{};
  // The boot clock also counts time spent suspended, as the start time does; a monotonic clock
  // would fall behind after a suspend.
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  // With 100 ticks a second, a start of 12345 ticks is 123450 ms; at 123700 ms on the boot clock
  // the result is 250.
  return now_ms - static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// `data` points to the flag in main, which lets only the first message print.
void on_paint(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* painted = static_cast<bool*>(data);
  if (*painted) return;
  *painted = true;
  std::printf("window main painted its first frame %.0f ms after process start\n", process_uptime_ms());
  // The main loop keeps running after this, so without a flush a reader on a pipe could wait until
  // exit for the line.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // This may set an environment variable for WebKit, so it has to run before any web view exists.
  draw_like_the_app();
  gtk_init(&argc, &argv);
  bool painted = false;

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kReportPaint, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  // The signal's detail must match the handler name registered below and used by the script.
  // Connecting first means no message can arrive unheard.
  g_signal_connect(manager, "script-message-received::quenari", G_CALLBACK(on_paint), &painted);
  webkit_user_content_manager_register_script_message_handler(manager, "quenari");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quenari start-up floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  // The view holds its own reference to the manager, so the one from its creation is released.
  g_object_unref(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
