/*
 * Answers the framework commands a page invokes, from window queries to dialogs and path
 * operations. handle_framework_command picks the plug-in's table, finds the handler by command
 * name and runs it. Handlers are built by typed, directly or through small helpers, so the JSON
 * arguments are decoded into a struct before the command body runs, and the body answers through
 * the Reply. Grants are not checked here, so callers must pass only names that check_command
 * routed as Framework. The tables are built on first use and only read afterwards.
 */
#include "platform/framework_commands.hpp"

#include <filesystem>
#include <functional>
#include <map>

#include "platform/app.hpp"
#include "platform/command_args.hpp"
#include "platform/command_gate.hpp"

namespace quenari::platform {
namespace fs = std::filesystem;

namespace {

/// One framework command: its arguments arrive decoded by name.
using Handler = std::function<void(App&, const std::string& caller, std::string_view name, const Json& args,
                                   const Reply& reply)>;

// Finds the argument struct of a handler lambda from the type of its call operator. This needs one
// unambiguous operator, so a lambda with auto parameters does not compile here.
template <class F>
struct HandlerArgs : HandlerArgs<decltype(&F::operator())> {};
// Matches a const, void call operator with exactly four parameters and takes the third, stripped
// of const and reference. For a lambda taking const WindowArgs& the type is WindowArgs. A mutable
// lambda, or one that returns a value, does not match.
template <class C, class L, class A, class R>
struct HandlerArgs<void (C::*)(App&, L, A, R) const> {
  using type = std::remove_cvref_t<A>;
};

/// Wraps `fn(app, caller label, args, reply)` so it receives its typed arguments.
template <class Fn>
Handler typed(Fn fn) {
  using Args = typename HandlerArgs<Fn>::type;
  // The lambda is stored in a std::function, so fn and all it captures must be copyable.
  return [fn = std::move(fn)](App& app, const std::string& caller, std::string_view name, const Json& json,
                              const Reply& reply) {
    // On a refusal fn never runs, so command bodies can rely on required fields being present and
    // of the right type. The name is the bare command: emit without an event rejects with "invalid
    // args `event` for command `emit`: command emit missing required key event".
    auto args = decode_args<Args>(name, json);
    if (!args) return reply.reject(args.error().message());
    fn(app, caller, *args, reply);
  };
}

/// Window commands act on the calling window unless the page names another.
struct WindowArgs {
  std::optional<std::string> label;
  static constexpr auto fields() { return std::tuple{arg("label", &WindowArgs::label)}; }
  // An absent or null label means the caller, but an empty string counts as given and is used as
  // the label.
  std::string target(const std::string& caller) const { return label.value_or(caller); }
};

// Both keys are required. The handler is a number chosen by the page, and a negative or fractional
// one is refused while decoding.
struct ListenArgs {
  std::string event;
  std::uint32_t handler = 0;
  static constexpr auto fields() { return std::tuple{arg("event", &ListenArgs::event), arg("handler", &ListenArgs::handler)}; }
};

// Both fields are decoded but not used afterwards; they still make a call without event or eventId
// fail.
struct UnlistenArgs {
  std::string event;
  std::uint32_t event_id = 0;
  static constexpr auto fields() {
    return std::tuple{arg("event", &UnlistenArgs::event), arg("eventId", &UnlistenArgs::event_id)};
  }
};

// Shared by emit and emit_to; emit ignores the target.
struct EmitArgs {
  std::string event;
  // A null payload decodes as not given. The commands put null back in its place, so listeners get
  // the same event either way.
  std::optional<Json> payload;
  std::optional<Json> target;  // a window label, or {label}
  static constexpr auto fields() {
    return std::tuple{arg("event", &EmitArgs::event), arg("payload", &EmitArgs::payload), arg("target", &EmitArgs::target)};
  }
};

struct PointArgs {
  double x = 0;
  double y = 0;
  static constexpr auto fields() { return std::tuple{arg("x", &PointArgs::x), arg("y", &PointArgs::y)}; }
};

// One entry of the filters list, with both keys required. A failure inside it surfaces under the
// outermost key: an entry without a name makes open reject with "invalid args `options` for
// command `open`: missing field `name`".
struct FilterArgs {
  std::string name;
  std::vector<std::string> extensions;
  static constexpr auto fields() {
    return std::tuple{arg("name", &FilterArgs::name), arg("extensions", &FilterArgs::extensions)};
  }
};

// Shared by open and save. The page nests its settings under an options key, which may be left out
// altogether.
struct FileDialogArgs {
  struct Options {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::optional<std::vector<FilterArgs>> filters;
    std::optional<bool> multiple;
    std::optional<bool> directory;
    static constexpr auto fields() {
      return std::tuple{arg("title", &Options::title), arg("defaultPath", &Options::default_path),
                        arg("filters", &Options::filters), arg("multiple", &Options::multiple),
                        arg("directory", &Options::directory)};
    }
  };
  std::optional<Options> options;
  static constexpr auto fields() { return std::tuple{arg("options", &FileDialogArgs::options)}; }

  // Flattens the optional settings into the host's dialog options, with empty text, no filters and
  // false standing in for what was not given.
  FileDialogOptions dialog(bool save) const {
    const Options given = options.value_or(Options{});
    FileDialogOptions parsed;
    parsed.title = given.title.value_or("");
    parsed.default_path = given.default_path.value_or("");
    for (const auto& filter : given.filters.value_or(std::vector<FilterArgs>{})) {
      parsed.filters.push_back(DialogFilter{filter.name, filter.extensions});
    }
    // Saving picks a single file, so multiple and directory are forced off for it even when the
    // page sets them.
    parsed.multiple = !save && given.multiple.value_or(false);
    parsed.directory = !save && given.directory.value_or(false);
    parsed.save = save;
    return parsed;
  }
};

// Only the message is required; the defaults for the rest are filled in by the message command.
struct MessageArgs {
  std::string message;
  std::optional<std::string> title, kind, buttons, ok_label, cancel_label;
  static constexpr auto fields() {
    return std::tuple{arg("message", &MessageArgs::message),       arg("title", &MessageArgs::title),
                      arg("kind", &MessageArgs::kind),             arg("buttons", &MessageArgs::buttons),
                      arg("okLabel", &MessageArgs::ok_label),      arg("cancelLabel", &MessageArgs::cancel_label)};
  }
};

// Shared by the commands that take a single path. Only basename reads ext.
struct PathArgs {
  std::string path;
  std::optional<std::string> ext;
  static constexpr auto fields() { return std::tuple{arg("path", &PathArgs::path), arg("ext", &PathArgs::ext)}; }
};

// The list itself is required but may be empty.
struct PathsArgs {
  std::vector<std::string> paths;
  static constexpr auto fields() { return std::tuple{arg("paths", &PathsArgs::paths)}; }
};

Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }
// No monitor becomes JSON null, so the monitor commands resolve with null instead of rejecting.
Json monitor_json(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  return Json{{"name", m->name},
              {"position", position_json(m->position)},
              {"size", size_json(m->size)},
              {"scaleFactor", m->scale_factor}};
}

// Settles the reply from a Result: the value goes through to_json, an error rejects with its
// message. to_json is called only on success.
template <class T, class ToJson>
void answer(const Reply& reply, const Result<T>& result, ToJson to_json) {
  if (result) {
    reply.resolve(to_json(*result));
  } else {
    reply.reject(result.error().message());
  }
}

// Builds a handler for a command without arguments that cannot refuse by itself. NoArgs still
// requires the arguments to be a JSON object, but ignores its keys; an exception from value
// becomes a rejection in handle_framework_command.
Handler plain(std::function<Json(App&)> value) {
  return typed([value = std::move(value)](App& app, const std::string&, const NoArgs&, const Reply& r) {
    r.resolve(value(app));
  });
}

// Builds a handler from an App method that takes a window label and returns a Status. Success
// resolves with null, as there is no value to hand back.
Handler window_action(Status (App::*action)(const std::string&)) {
  return typed([action](App& app, const std::string& caller, const WindowArgs& args, const Reply& r) {
    const Status status = (app.*action)(args.target(caller));
    if (status) return r.resolve(nullptr);
    r.reject(status.error().message());
  });
}

// The reading counterpart of window_action: it takes a const App method that returns a Result, and
// to_json shapes the value for the page.
template <class T, class ToJson>
Handler window_query(Result<T> (App::*query)(const std::string&) const, ToJson to_json) {
  return typed([query, to_json](App& app, const std::string& caller, const WindowArgs& args, const Reply& r) {
    answer(r, (app.*query)(args.target(caller)), to_json);
  });
}

// Fetches the whole WindowFlags of the target window for each call and picks one member, so a new
// yes-or-no query needs only a table entry.
Handler window_flag(bool WindowFlags::*flag) {
  return window_query(&App::window_flags, [flag](const WindowFlags& f) { return Json(f.*flag); });
}

// Accepts both "main" and {"label": "main"} and returns main for each. No target, another JSON
// type, or an object without a string label gives an empty string.
std::string target_label(const std::optional<Json>& target) {
  if (!target) return {};
  if (target->is_string()) return target->get<std::string>();
  if (target->is_object()) {
    const auto label = target->find("label");
    if (label != target->end() && label->is_string()) return label->get<std::string>();
  }
  return {};
}

const std::map<std::string, Handler>& app_commands() {
  static const std::map<std::string, Handler> table{
      {"version", plain([](App& app) { return Json(app.context().config.version); })},
      {"name", plain([](App& app) { return Json(app.context().config.product_name); })},
      {"identifier", plain([](App& app) { return Json(app.context().config.identifier); })},
      {"framework_version", plain([](App&) { return Json(kFrameworkVersion); })},
      {"bundle_type", plain([](App&) { return Json(nullptr); })},
      {"supports_multiple_windows", plain([](App&) { return Json(true); })},
  };
  return table;
}

// listen resolves with the page's own handler number, and unlisten with null; neither changes
// anything in the host. emit and emit_to pass the event on to the App.
const std::map<std::string, Handler>& event_commands() {
  static const std::map<std::string, Handler> table{
      // The page keeps its handlers; the host only has to allow the registration.
      {"listen", typed([](App&, const std::string&, const ListenArgs& args, const Reply& r) { r.resolve(args.handler); })},
      {"unlisten", typed([](App&, const std::string&, const UnlistenArgs&, const Reply& r) { r.resolve(nullptr); })},
      {"emit", typed([](App& app, const std::string&, const EmitArgs& args, const Reply& r) {
         // A missing event is refused while decoding, but an empty string decodes fine and has to
         // be caught here.
         if (args.event.empty()) return r.reject("event name must not be empty");
         app.emit(args.event, args.payload.value_or(nullptr));
         r.resolve(nullptr);
       })},
      {"emit_to", typed([](App& app, const std::string&, const EmitArgs& args, const Reply& r) {
         if (args.event.empty()) return r.reject("event name must not be empty");
         app.emit_to(target_label(args.target), args.event, args.payload.value_or(nullptr));
         r.resolve(nullptr);
       })},
  };
  return table;
}

// Entries built with window_action, window_query or window_flag accept an optional label and fall
// back to the calling window. The ones built with plain, and those that take PointArgs or NoArgs,
// do not depend on a window label.
const std::map<std::string, Handler>& window_commands() {
  static const std::map<std::string, Handler> table{
      {"close", window_action(&App::request_close)},
      {"minimize", window_action(&App::minimize_window)},
      {"toggle_maximize", window_action(&App::toggle_maximize)},
      {"internal_toggle_maximize", window_action(&App::toggle_maximize)},
      {"start_dragging", window_action(&App::start_dragging)},
      {"outer_position", window_query(&App::outer_position, position_json)},
      {"inner_position", window_query(&App::inner_position, position_json)},
      {"outer_size", window_query(&App::outer_size, size_json)},
      {"inner_size", window_query(&App::inner_size, size_json)},
      {"scale_factor", window_query(&App::scale_factor, [](double s) { return Json(s); })},
      {"is_visible", window_flag(&WindowFlags::visible)},
      {"is_maximized", window_flag(&WindowFlags::maximized)},
      {"is_minimized", window_flag(&WindowFlags::minimized)},
      {"is_fullscreen", window_flag(&WindowFlags::fullscreen)},
      {"is_focused", window_flag(&WindowFlags::focused)},
      {"is_decorated", window_flag(&WindowFlags::decorated)},
      {"is_resizable", window_flag(&WindowFlags::resizable)},
      {"is_maximizable", window_flag(&WindowFlags::maximizable)},
      {"is_minimizable", window_flag(&WindowFlags::minimizable)},
      {"is_closable", window_flag(&WindowFlags::closable)},
      {"is_enabled", window_flag(&WindowFlags::enabled)},
      {"is_always_on_top", window_flag(&WindowFlags::always_on_top)},
      {"title", window_query(&App::window_flags, [](const WindowFlags& f) { return Json(f.title); })},
      {"theme", window_query(&App::window_flags, [](const WindowFlags& f) { return Json(f.dark ? "dark" : "light"); })},
      {"get_all_windows", plain([](App& app) { return Json(app.window_labels()); })},
      {"primary_monitor", plain([](App& app) { return monitor_json(app.primary_monitor()); })},
      {"current_monitor", typed([](App& app, const std::string& caller, const WindowArgs& args, const Reply& r) {
         r.resolve(monitor_json(app.current_monitor(args.target(caller))));
       })},
      {"monitor_from_point", typed([](App& app, const std::string&, const PointArgs& args, const Reply& r) {
         r.resolve(monitor_json(app.monitor_from_point(args.x, args.y)));
       })},
      {"available_monitors", plain([](App& app) {
         // Starts as an explicit array because a default Json is null; with no monitors the page
         // still gets [] to iterate over.
         Json list = Json::array();
         for (const auto& m : app.available_monitors()) list.push_back(monitor_json(m));
         return list;
       })},
      {"cursor_position", typed([](App& app, const std::string&, const NoArgs&, const Reply& r) {
         answer(r, app.cursor_position(), position_json);
       })},
  };
  return table;
}

// A web view is reported as filling its window: it shares the window's label, sits at 0,0 and has
// the window's inner size.
const std::map<std::string, Handler>& webview_commands() {
  static const std::map<std::string, Handler> table{
      {"get_all_webviews", plain([](App& app) { return Json(app.window_labels()); })},
      {"webview_position", plain([](App&) { return position_json({0, 0}); })},
      {"webview_size", window_query(&App::inner_size, size_json)},
      // Developer tools are not part of a release build.
      {"internal_toggle_devtools", plain([](App&) { return Json(nullptr); })},
  };
  return table;
}

const std::map<std::string, Handler>& dialog_commands() {
  static const std::map<std::string, Handler> table{
      {"open", typed([](App& app, const std::string& caller, const FileDialogArgs& args, const Reply& r) {
         const FileDialogOptions options = args.dialog(false);
         // The callback may run after this handler has returned, so it captures copies of the
         // reply and the flag and no reference to the arguments.
         app.show_file_dialog(caller, options, [r, multiple = options.multiple](std::vector<std::string> paths) {
           // An empty list means nothing was chosen and resolves with null, also when multiple is
           // set. This check must come before front(), which is undefined on an empty vector.
           if (paths.empty()) return r.resolve(nullptr);
           // The shape of the answer follows the request, not the number of files: one chosen file
           // is still a list when multiple is set, and a plain string otherwise.
           if (multiple) return r.resolve(paths);
           r.resolve(paths.front());
         });
       })},
      {"save", typed([](App& app, const std::string& caller, const FileDialogArgs& args, const Reply& r) {
         app.show_file_dialog(caller, args.dialog(true), [r](std::vector<std::string> paths) {
           r.resolve(paths.empty() ? Json(nullptr) : Json(paths.front()));
         });
       })},
      {"message", typed([](App& app, const std::string& caller, const MessageArgs& args, const Reply& r) {
         MessageDialogOptions options;
         options.message = args.message;
         options.title = args.title.value_or("");
         // Kind and buttons fall back to working values, while the title and the button labels
         // fall back to empty text. The promise settles with the boolean passed to the callback,
         // once that runs.
         options.kind = args.kind.value_or("info");
         options.buttons = args.buttons.value_or("ok");
         options.ok_label = args.ok_label.value_or("");
         options.cancel_label = args.cancel_label.value_or("");
         app.show_message_dialog(caller, options, [r](bool confirmed) { r.resolve(confirmed); });
       })},
  };
  return table;
}

// Drops the App and the caller from the signature, as these commands work on the path text alone.
template <class Fn>
Handler path_command(Fn fn) {
  return typed([fn](App&, const std::string&, const PathArgs& args, const Reply& r) { fn(args, r); });
}

// Appends the parts in order, then resolves "." and ".." in the text without touching the disk, so
// symbolic links are not followed. On POSIX, "/a", "b", "../c" become "/a/b/../c" and then "/a/c".
// An absolute part replaces everything before it: "/a", "/b" gives "/b".
fs::path joined(const PathsArgs& args, fs::path start) {
  for (const auto& part : args.paths) start /= part;
  return start.lexically_normal();
}

const std::map<std::string, Handler>& path_commands() {
  static const std::map<std::string, Handler> table{
      {"basename", path_command([](const PathArgs& args, const Reply& r) {
         std::string name = fs::path(args.path).filename().string();
         const std::string ext = args.ext.value_or("");
         // The extension is a plain suffix and must include its dot: "report.txt" with ".txt" is
         // cut from 10 to 6 characters, giving "report". A name equal to the extension is kept
         // whole, so the result does not become empty.
         if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
         r.resolve(name);
       })},
      {"dirname", path_command([](const PathArgs& args, const Reply& r) {
         // A bare name such as "b.txt" has no parent and gives an empty string.
         r.resolve(fs::path(args.path).parent_path().string());
       })},
      {"extname", path_command([](const PathArgs& args, const Reply& r) {
         const std::string ext = fs::path(args.path).extension().string();
         // Names like "README" and ".profile" have no extension and are rejected. Past this check
         // the text starts with a dot, which substr drops: "a.tar.gz" gives "gz".
         if (ext.empty()) return r.reject("failed to get extension");
         r.resolve(ext.substr(1));
       })},
      {"is_absolute", path_command([](const PathArgs& args, const Reply& r) {
         r.resolve(fs::path(args.path).is_absolute());
       })},
      {"normalize", path_command([](const PathArgs& args, const Reply& r) {
         // Works on the text only, so the path need not exist; "a/b/../c" gives "a/c" and "a/.."
         // gives ".".
         r.resolve(fs::path(args.path).lexically_normal().string());
       })},
      {"join", typed([](App&, const std::string&, const PathsArgs& args, const Reply& r) {
         r.resolve(joined(args, {}).string());
       })},
      {"resolve", typed([](App&, const std::string&, const PathsArgs& args, const Reply& r) {
         // Same as join but starting from the process's working directory, so the result is
         // absolute. If that directory cannot be read, current_path throws and the command is
         // rejected.
         r.resolve(joined(args, fs::current_path()).string());
       })},
  };
  return table;
}

// Maps a plug-in name to its table, or to null when the name is unknown. The pointers stay valid
// because the tables are function-local statics. A new plug-in needs a line here before its
// commands can be found.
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
  // Without a table the iterator is only a placeholder and must not be compared or dereferenced;
  // the next condition therefore tests the table first and short-circuits.
  const auto it = table ? table->find(command) : decltype(table->end()){};
  if (!table || it == table->end()) {
    // An unknown plug-in and an unknown command read alike, with the full name put together again:
    // "Command plugin:window|foo not found".
    reply.reject(not_found_message("plugin:" + plugin + "|" + command));
    return;
  }
  // Turns an exception from decoding or from the command body into a rejection, so the page's
  // promise settles. It covers only the handler call itself; a dialog callback that runs later is
  // outside this block.
  try {
    it->second(app, window_label, command, args, reply);
  } catch (const std::exception& error) {
    reply.reject(error.what());
  }
}

}  // namespace quenari::platform
