// The floor of the Select & Read overlay: the smallest GTK + WebKitGTK program
// that shows a status in a small always-on-top window. Its page is loaded
// while the window is hidden; each "show TEXT" line on standard input puts the
// text into the page and shows the window, "hide" hides it again, so the
// Select & Read benchmark can time how soon a shown window has its content on
// screen, against the app's own overlay.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gdk/gdkx.h>

#include <cstdio>
#include <string>

#include "floor_drawing.hpp"

namespace {

constexpr int kWidth = 398;
constexpr int kHeight = 94;

constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Overlay floor</title>"
    "<style>html,body{margin:0;height:100%;background:transparent;overflow:hidden;font:800 13px sans-serif}"
    "#notch{position:absolute;left:37px;top:0;width:324px;height:62px;border-radius:0 0 28px 28px;"
    "background:#000;color:#fff;display:none;align-items:center;justify-content:center}"
    "#notch.shown{display:flex}</style></head><body><div id=\"notch\"></div>"
    "<script>window.showStatus=function(text){var n=document.getElementById('notch');"
    "n.textContent=text;n.className=text?'shown':'';};</script></body></html>";

struct Floor {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool announced = false;
};

/// The text as a JavaScript string literal (the bench sends plain words).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c != '\n' && c != '\r') out.push_back(c);
  }
  return out + "\"";
}

void run_script(Floor& floor, const std::string& script) {
  webkit_web_view_evaluate_javascript(floor.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& floor = *static_cast<Floor*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL || !line) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string command(line, length);
  g_free(line);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  if (command.rfind("show ", 0) == 0) {
    // As the app does: the status reaches the page first, then the window shows.
    run_script(floor, "showStatus(" + quoted(command.substr(5)) + ")");
    gtk_widget_show(floor.window);
  } else if (command == "hide") {
    gtk_widget_hide(floor.window);
    run_script(floor, "showStatus('')");
  }
  return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& floor = *static_cast<Floor*>(data);
  if (event != WEBKIT_LOAD_FINISHED || floor.announced) return;
  floor.announced = true;
  GdkWindow* native = gtk_widget_get_window(floor.window);
  std::printf("ready %lu\n", native ? static_cast<unsigned long>(gdk_x11_window_get_xid(native)) : 0UL);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  draw_like_the_app();
  gtk_init(&argc, &argv);
  Floor floor;
  floor.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(floor.window);
  gtk_window_set_title(window, "Quenari overlay floor");
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_widget_set_size_request(floor.window, kWidth, kHeight);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  GdkScreen* screen = gtk_widget_get_screen(floor.window);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(floor.window, visual);
  gtk_widget_set_app_paintable(floor.window, TRUE);
  GdkRectangle monitor{0, 0, kWidth, kHeight};
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(gdk_display_get_default())) {
    gdk_monitor_get_geometry(primary, &monitor);
  }
  gtk_window_move(window, monitor.x + (monitor.width - kWidth) / 2, monitor.y);

  // Drawn without the compositor, as the app's overlay is.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  floor.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings));
  g_object_unref(settings);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(floor.view, &clear);
  gtk_container_add(GTK_CONTAINER(floor.window), GTK_WIDGET(floor.view));
  gtk_widget_show(GTK_WIDGET(floor.view));
  gtk_widget_realize(floor.window);
  g_signal_connect(floor.view, "load-changed", G_CALLBACK(on_load_changed), &floor);
  webkit_web_view_load_html(floor.view, kPage, "about:blank");

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_input, &floor);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
