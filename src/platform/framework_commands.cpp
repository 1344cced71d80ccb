#include "platform/framework_commands.hpp"

#include <filesystem>
#include <functional>
#include <map>

#include "platform/app.hpp"
#include "platform/command_gate.hpp"

namespace quenari::platform {
namespace fs = std::filesystem;

namespace {

using Handler = std::function<void(App&, const std::string& label, const Json& args, const Reply& reply)>;

std::string string_arg(const Json& args, const char* key, const std::string& fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

/// Window commands act on the calling window unless the page names another.
std::string target_label(const Json& args, const std::string& caller) { return string_arg(args, "label", caller); }

Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json monitor_json(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  return Json{{"name", m->name},
              {"position", position_json(m->position)},
              {"size", size_json(m->size)},
              {"scaleFactor", m->scale_factor}};
}

template <class T, class ToJson>
void answer(const Reply& reply, const Result<T>& result, ToJson to_json) {
  if (result) {
    reply.resolve(to_json(*result));
  } else {
    reply.reject(result.error().message());
  }
}

void answer_status(const Reply& reply, const Status& status) {
  if (status) {
    reply.resolve(nullptr);
  } else {
    reply.reject(status.error().message());
  }
}

Handler window_action(Status (App::*action)(const std::string&)) {
  return [action](App& app, const std::string& label, const Json& args, const Reply& reply) {
    answer_status(reply, (app.*action)(target_label(args, label)));
  };
}

Handler window_flag(bool WindowFlags::*flag) {
  return [flag](App& app, const std::string& label, const Json& args, const Reply& reply) {
    answer(reply, app.window_flags(target_label(args, label)), [flag](const WindowFlags& f) { return Json(f.*flag); });
  };
}

std::vector<DialogFilter> parse_filters(const Json& options) {
  std::vector<DialogFilter> filters;
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return filters;
  for (const auto& entry : *it) {
    if (!entry.is_object()) continue;
    DialogFilter filter{string_arg(entry, "name"), {}};
    if (auto ext = entry.find("extensions"); ext != entry.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      }
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

FileDialogOptions parse_file_dialog(const Json& args, bool save) {
  const Json options = args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
  FileDialogOptions parsed;
  parsed.title = string_arg(options, "title");
  parsed.default_path = string_arg(options, "defaultPath");
  parsed.filters = parse_filters(options);
  parsed.multiple = !save && options.value("multiple", false);
  parsed.directory = !save && options.value("directory", false);
  parsed.save = save;
  return parsed;
}

const std::map<std::string, Handler>& app_commands() {
  static const std::map<std::string, Handler> table{
      {"version", [](App& app, auto&, auto&, const Reply& r) { r.resolve(app.context().config.version); }},
      {"name", [](App& app, auto&, auto&, const Reply& r) { r.resolve(app.context().config.product_name); }},
      {"identifier", [](App& app, auto&, auto&, const Reply& r) { r.resolve(app.context().config.identifier); }},
      {"framework_version", [](App&, auto&, auto&, const Reply& r) { r.resolve(kFrameworkVersion); }},
      {"bundle_type", [](App&, auto&, auto&, const Reply& r) { r.resolve(nullptr); }},
      {"supports_multiple_windows", [](App&, auto&, auto&, const Reply& r) { r.resolve(true); }},
  };
  return table;
}

const std::map<std::string, Handler>& event_commands() {
  static const std::map<std::string, Handler> table{
      // The page keeps its handlers; the host only has to allow the registration.
      {"listen", [](App&, auto&, const Json& args, const Reply& r) { r.resolve(args.value("handler", Json(0))); }},
      {"unlisten", [](App&, auto&, auto&, const Reply& r) { r.resolve(nullptr); }},
      {"emit",
       [](App& app, auto&, const Json& args, const Reply& r) {
         const std::string event = string_arg(args, "event");
         if (event.empty()) return r.reject("event name must not be empty");
         app.emit(event, args.value("payload", Json(nullptr)));
         r.resolve(nullptr);
       }},
      {"emit_to",
       [](App& app, auto&, const Json& args, const Reply& r) {
         const std::string event = string_arg(args, "event");
         if (event.empty()) return r.reject("event name must not be empty");
         Json target = args.value("target", Json(nullptr));
         std::string label = target.is_string() ? target.get<std::string>() : string_arg(target, "label");
         app.emit_to(label, event, args.value("payload", Json(nullptr)));
         r.resolve(nullptr);
       }},
  };
  return table;
}

const std::map<std::string, Handler>& window_commands() {
  static const std::map<std::string, Handler> table{
      {"close", window_action(&App::request_close)},
      {"minimize", window_action(&App::minimize_window)},
      {"toggle_maximize", window_action(&App::toggle_maximize)},
      {"internal_toggle_maximize", window_action(&App::toggle_maximize)},
      {"start_dragging", window_action(&App::start_dragging)},
      {"outer_position",
       [](App& app, auto& label, const Json& args, const Reply& r) {
         answer(r, app.outer_position(target_label(args, label)), position_json);
       }},
      {"inner_position",
       [](App& app, auto& label, const Json& args, const Reply& r) {
         answer(r, app.inner_position(target_label(args, label)), position_json);
       }},
      {"outer_size",
       [](App& app, auto& label, const Json& args, const Reply& r) {
         answer(r, app.outer_size(target_label(args, label)), size_json);
       }},
      {"inner_size",
       [](App& app, auto& label, const Json& args, const Reply& r) {
         answer(r, app.inner_size(target_label(args, label)), size_json);
       }},
      {"scale_factor",
       [](App& app, auto& label, const Json& args, const Reply& r) {
         answer(r, app.scale_factor(target_label(args, label)), [](double s) { return Json(s); });
       }},
      {"is_visible", window_flag(&WindowFlags::visible)},
      {"is_maximized", window_flag(&WindowFlags::maximized)},
      {"is_minimized", window_flag(&WindowFlags::minimized)},
      {"is_fullscreen", window_flag(&WindowFlags::fullscreen)},
      {"is_focused", window_flag(&WindowFlags::focused)},
      {"is_decorated", window_flag(&WindowFlags::decorated)},
      {"is_resizable", window_flag(&WindowFlags::resizable)},
      {"is_maximizable", window_flag(&WindowFlags::resizable)},
      {"is_minimizable", window_flag(&WindowFlags::resizable)},
      {"is_closable", window_flag(&WindowFlags::closable)},
      {"is_enabled", window_flag(&WindowFlags::enabled)},
      {"is_always_on_top", window_flag(&WindowFlags::always_on_top)},
      {"title",
       [](App& app, auto& label, const Json& args, const Reply& r) {
         answer(r, app.window_flags(target_label(args, label)), [](const WindowFlags& f) { return Json(f.title); });
       }},
      {"theme",
       [](App& app, auto& label, const Json& args, const Reply& r) {
         answer(r, app.window_flags(target_label(args, label)),
                [](const WindowFlags& f) { return Json(f.dark ? "dark" : "light"); });
       }},
      {"get_all_windows", [](App& app, auto&, auto&, const Reply& r) { r.resolve(app.window_labels()); }},
      {"primary_monitor", [](App& app, auto&, auto&, const Reply& r) { r.resolve(monitor_json(app.primary_monitor())); }},
      {"current_monitor",
       [](App& app, auto& label, const Json& args, const Reply& r) {
         r.resolve(monitor_json(app.current_monitor(target_label(args, label))));
       }},
      {"monitor_from_point",
       [](App& app, auto&, const Json& args, const Reply& r) {
         r.resolve(monitor_json(app.monitor_from_point(args.value("x", 0.0), args.value("y", 0.0))));
       }},
      {"available_monitors",
       [](App& app, auto&, auto&, const Reply& r) {
         Json list = Json::array();
         for (const auto& m : app.available_monitors()) list.push_back(monitor_json(m));
         r.resolve(list);
       }},
      {"cursor_position",
       [](App& app, auto&, auto&, const Reply& r) { answer(r, app.cursor_position(), position_json); }},
  };
  return table;
}

const std::map<std::string, Handler>& webview_commands() {
  static const std::map<std::string, Handler> table{
      {"get_all_webviews", [](App& app, auto&, auto&, const Reply& r) { r.resolve(app.window_labels()); }},
      {"webview_position", [](App&, auto&, auto&, const Reply& r) { r.resolve(position_json({0, 0})); }},
      {"webview_size",
       [](App& app, auto& label, const Json& args, const Reply& r) {
         answer(r, app.inner_size(target_label(args, label)), size_json);
       }},
      // Developer tools are not part of a release build.
      {"internal_toggle_devtools", [](App&, auto&, auto&, const Reply& r) { r.resolve(nullptr); }},
  };
  return table;
}

const std::map<std::string, Handler>& dialog_commands() {
  static const std::map<std::string, Handler> table{
      {"open",
       [](App& app, auto& label, const Json& args, const Reply& r) {
         const FileDialogOptions options = parse_file_dialog(args, false);
         app.show_file_dialog(label, options, [r, multiple = options.multiple](std::vector<std::string> paths) {
           if (paths.empty()) return r.resolve(nullptr);
           if (multiple) return r.resolve(paths);
           r.resolve(paths.front());
         });
       }},
      {"save",
       [](App& app, auto& label, const Json& args, const Reply& r) {
         app.show_file_dialog(label, parse_file_dialog(args, true), [r](std::vector<std::string> paths) {
           r.resolve(paths.empty() ? Json(nullptr) : Json(paths.front()));
         });
       }},
      {"message",
       [](App& app, auto& label, const Json& args, const Reply& r) {
         MessageDialogOptions options;
         options.message = string_arg(args, "message");
         options.title = string_arg(args, "title");
         options.kind = string_arg(args, "kind", "info");
         options.buttons = string_arg(args, "buttons", "ok");
         options.ok_label = string_arg(args, "okLabel");
         options.cancel_label = string_arg(args, "cancelLabel");
         app.show_message_dialog(label, options, [r](bool confirmed) { r.resolve(confirmed); });
       }},
  };
  return table;
}

const std::map<std::string, Handler>& path_commands() {
  static const std::map<std::string, Handler> table{
      {"basename",
       [](App&, auto&, const Json& args, const Reply& r) {
         std::string name = fs::path(string_arg(args, "path")).filename().string();
         const std::string ext = string_arg(args, "ext");
         if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
         r.resolve(name);
       }},
      {"dirname",
       [](App&, auto&, const Json& args, const Reply& r) {
         r.resolve(fs::path(string_arg(args, "path")).parent_path().string());
       }},
      {"extname",
       [](App&, auto&, const Json& args, const Reply& r) {
         const std::string ext = fs::path(string_arg(args, "path")).extension().string();
         if (ext.empty()) return r.reject("failed to get extension");
         r.resolve(ext.substr(1));
       }},
      {"is_absolute",
       [](App&, auto&, const Json& args, const Reply& r) {
         r.resolve(fs::path(string_arg(args, "path")).is_absolute());
       }},
      {"normalize",
       [](App&, auto&, const Json& args, const Reply& r) {
         r.resolve(fs::path(string_arg(args, "path")).lexically_normal().string());
       }},
      {"join",
       [](App&, auto&, const Json& args, const Reply& r) {
         fs::path joined;
         if (auto paths = args.find("paths"); paths != args.end() && paths->is_array()) {
           for (const auto& part : *paths) {
             if (part.is_string()) joined /= part.get<std::string>();
           }
         }
         r.resolve(joined.lexically_normal().string());
       }},
      {"resolve",
       [](App&, auto&, const Json& args, const Reply& r) {
         fs::path resolved = fs::current_path();
         if (auto paths = args.find("paths"); paths != args.end() && paths->is_array()) {
           for (const auto& part : *paths) {
             if (part.is_string()) resolved /= part.get<std::string>();
           }
         }
         r.resolve(resolved.lexically_normal().string());
       }},
  };
  return table;
}

const std::map<std::string, Handler>* plugin_table(const std::string& plugin) {
  if (plugin == "app") return &app_commands();
  if (plugin == "event") return &event_commands();
  if (plugin == "window") return &window_commands();
  if (plugin == "webview") return &webview_commands();
  if (plugin == "dialog") return &dialog_commands();
  if (plugin == "path") return &path_commands();
  return nullptr;
}

}  // namespace

void handle_framework_command(App& app, const std::string& window_label, const std::string& plugin,
                              const std::string& command, const Json& args, Reply reply) {
  const auto* table = plugin_table(plugin);
  auto it = table ? table->find(command) : decltype(table->end()){};
  if (!table || it == table->end()) {
    reply.reject(not_found_message("plugin:" + plugin + "|" + command));
    return;
  }
  it->second(app, window_label, args, reply);
}

}  // namespace quenari::platform
