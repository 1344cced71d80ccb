/*
 * Builds the one context object the host starts from. Two constexpr lists of framework command
 * names are folded into a single table keyed by command name, in which each entry holds one grant
 * per window that may call it. build_app_context then fills configuration, package data, icon,
 * that table and the caller's assets into one value and returns it. Nothing here keeps state
 * between calls, so each call yields an independent context, and the asset map is moved along the
 * way rather than copied.
 */
#include "app/app_context.hpp"

#include <array>
#include <string_view>

#include "build_settings.hpp"
#include "default_icon.hpp"

namespace quenari::app {

namespace {

using platform::CommandGrant;
using platform::CommandGrants;

// The extent is written by hand and must match the number of names. One name too many does not
// compile; one too few compiles and leaves an empty view at the end, which resolved_command_table
// would turn into a grant under an empty name.
constexpr std::array<std::string_view, 99> kMainGrantedCommands{
    // app
    "plugin:app|bundle_type", "plugin:app|framework_version", "plugin:app|identifier", "plugin:app|name",
    "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    // dialog
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    // event
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
    // menu
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup",
    "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // path
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    // webview
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|close",
    "plugin:window|current_monitor", "plugin:window|cursor_position", "plugin:window|get_all_windows",
    "plugin:window|inner_position", "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
    "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
    "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|minimize",
    "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
    "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|scene_identifier",
    "plugin:window|start_dragging", "plugin:window|theme", "plugin:window|title", "plugin:window|toggle_maximize",
};

// The overlay listens to the status the host sends it (host events reach every
// page of ours anyway; listening only registers the page's handler).
constexpr std::array<std::string_view, 4> kNotchGrantedCommands{
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:window|outer_position",
    "plugin:window|scale_factor",
};

}  // namespace

std::string app_identifier() { return QUENARI_APP_IDENTIFIER; }

// Grants are appended, not assigned, because all four overlay names are also in the main list.
// "plugin:event|listen", for example, ends with two grants, the main window's first and the
// overlay's second, while "plugin:window|close" has only the main one. The result has 99 keys,
// since the second loop adds no new ones.
CommandGrants resolved_command_table() {
  CommandGrants table;
  for (std::string_view name : kMainGrantedCommands) table[std::string(name)].push_back(CommandGrant{{kMainWindow}, {}});
  for (std::string_view name : kNotchGrantedCommands) {
    table[std::string(name)].push_back(CommandGrant{{kNotchWindow}, {}});
  }
  return table;
}

platform::AppContext build_app_context(platform::AssetMap assets) {
  platform::AppContext context;

  // A reference into context, as is package below, so these assignments fill the returned object
  // directly.
  platform::AppConfig& config = context.config;
  config.product_name = kProductName;
  config.version = kAppVersion;
  config.identifier = app_identifier();
  // update_context in the installer commands reads this key and the install mode back from the
  // app's context, so both must be set before any update command runs.
  config.updater.pubkey = QUENARI_UPDATER_PUBKEY;
  config.updater.install_mode = "passive";

  platform::PackageInfo& package = context.package;
  package.name = kProductName;
  package.version = platform::parse_semver(kAppVersion);
  package.authors = "Quenari";
  package.description = "Quenari - Zazud Arori DI for Linux";

  // The width and height are stated here, apart from the pixels, so an icon of another size needs
  // both numbers changed with it.
  context.default_window_icon = platform::Icon{default_icon_rgba(), 32, 32};
  context.commands = resolved_command_table();
  // The parameter is taken by value and moved on, which leaves the caller's map untouched unless
  // the caller moved it in too.
  context.assets = std::move(assets);
  return context;
}

platform::AppContext call_build_app_context(platform::AssetMap assets) { return build_app_context(std::move(assets)); }

}  // namespace quenari::app
