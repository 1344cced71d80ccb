// Web views: the application's scheme, the bridge, host-to-page events,
// navigation policy and WebDriver automation.

#include <libsoup/soup.h>

#include <atomic>
#include <cstdlib>

#include "core/logging.hpp"
#include "platform/asset_protocol.hpp"
#include "platform/bridge.hpp"
#include "platform/command_gate.hpp"
#include "platform/framework_commands.hpp"
#include "platform/linux/app_impl.hpp"
#include "platform/process.hpp"

namespace quenari::platform {

namespace {

auto log() { return logging::get("quenari_windows::platform"); }

bool is_own_page(const char* uri) {
  if (!uri) return false;
  const std::string_view text(uri);
  const std::string_view origin(kOrigin);
  return text.starts_with(origin) && (text.size() == origin.size() || text[origin.size()] == '/');
}

using ApplicationInfoPtr = gtk::Owned<WebKitApplicationInfo, webkit_application_info_unref>;
using ScriptReplyPtr = gtk::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

/// The web view's handles of one invoke; touched and released on the event-loop thread only.
struct ReplyHandles {
  ScriptReplyPtr reply;
  gtk::GObjectPtr<JSCContext> context;
};

/// Settles one page invoke through the web view's reply object; may be used
/// from any thread, the web view is only touched on the event-loop thread.
class WebViewReplySink final : public ReplySink {
 public:
  // WebKit only lends the reply and context for the length of the signal handler. Taking
  // references here is what lets a command answer long after on_script_message has returned.
  WebViewReplySink(App::Impl& impl, WebKitScriptMessageReply* reply, JSCContext* context)
      : impl_(impl),
        handles_(std::make_shared<ReplyHandles>(
            ReplyHandles{ScriptReplyPtr(webkit_script_message_reply_ref(reply)), gtk::retain(context)})) {}

  // A command that drops its reply would otherwise leave the page's promise pending for good. send
  // must come before the move below, because it copies handles_ into its own work.
  ~WebViewReplySink() override {
    if (!answered_.load()) send(bridge_reply_error("the command ended without an answer"));
    // The last reference goes on the event-loop thread.
    impl_.dispatch([handles = std::move(handles_)] {});
  }

  void resolve(const OrderedJson& value) override {
    // A text answer (a history archive may be megabytes long) goes to the page as a string value of its own
    // reply object: nothing to escape here and nothing for the page to parse.
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      // The validation also rejects NUL bytes, which matters because jsc_value_new_string takes a
      // C string and would cut "a\0b" down to "a". Such text takes the JSON route below instead.
      if (g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        send_text(text);
        return;
      }
    }
    send(bridge_reply_ok(value));
  }
  void reject(std::string_view message) override { send(bridge_reply_error(message)); }

 private:
  /// The reply as JSON text, which the page parses.
  void send(std::string text) {
    // The first answer wins, whichever thread it comes from. Later calls to resolve or reject, and
    // the destructor's fallback, then do nothing, so WebKit's reply object is settled once.
    if (answered_.exchange(true)) return;
    // The work captures its own copy of the shared handles and not the sink, which may be gone by
    // the time the loop gets to it.
    impl_.dispatch([handles = handles_, text = std::move(text)] {
      gtk::GObjectPtr<JSCValue> value(jsc_value_new_string(handles->context.get(), text.c_str()));
      webkit_script_message_reply_return_value(handles->reply.get(), value.get());
    });
  }

  /// The reply as the object {ok: true, value: text}; `text` is valid UTF-8 without NUL bytes.
  void send_text(std::string text) {
    // Shares the flag with send, so a text answer and a JSON answer cannot both go out.
    if (answered_.exchange(true)) return;
    impl_.dispatch([handles = handles_, text = std::move(text)] {
      JSCContext* context = handles->context.get();
      gtk::GObjectPtr<JSCValue> reply(jsc_value_new_object(context, nullptr, nullptr));
      gtk::GObjectPtr<JSCValue> ok(jsc_value_new_boolean(context, TRUE));
      gtk::GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
      jsc_value_object_set_property(reply.get(), "ok", ok.get());
      jsc_value_object_set_property(reply.get(), "value", value.get());
      webkit_script_message_reply_return_value(handles->reply.get(), reply.get());
    });
  }

  // Only a reference, and the destructor still dispatches through it, so a sink must not outlive
  // the application's Impl.
  App::Impl& impl_;
  std::shared_ptr<ReplyHandles> handles_;
  std::atomic<bool> answered_{false};
};

// Signal data names its window by label and not by a WindowRecord pointer. Handlers that need the
// record look it up each time and get null once the window is gone. Each connection has its own
// copy, freed with its closure.
struct ViewData {
  App::Impl* impl;
  std::string label;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* view_data = static_cast<ViewData*>(data);
  WindowRecord* record = view_data->impl->find(view_data->label);
  // FALSE tells WebKit that the message was not handled. Past this point the handler returns TRUE,
  // because the sink has taken on the duty to answer.
  if (!record) return FALSE;
  const gtk::GCharPtr text(jsc_value_to_string(value));
  // Created outside the try block so that the catch can still reach it. If the message had already
  // been answered before the exception, the sink ignores the extra reject.
  Reply answer(std::make_shared<WebViewReplySink>(*view_data->impl, reply, jsc_value_get_context(value)));
  try {
    view_data->impl->on_bridge_message(*record, text ? text.get() : "", answer);
  } catch (const std::exception& error) {
    // Nothing may unwind into the main loop: the page gets the message instead.
    log()->error("bridge message failed: {}", error.what());
    answer.reject(error.what());
  }
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  // Response decisions are a different GObject class, so the cast below is valid for these two
  // types only. FALSE leaves a decision to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* view_data = static_cast<ViewData*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a navigation within the application's own pages goes ahead in the view. A request for a
  // new window is refused even for an own page, since no second view is created here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) return FALSE;

  webkit_policy_decision_ignore(decision);
  // Links to the web leave the application and open in the user's browser.
  if (uri && webkit_navigation_action_is_user_gesture(action)) {
    const std::string target(uri);
    if (target.starts_with("http://") || target.starts_with("https://") || target.starts_with("mailto:")) {
      (void)view_data->impl->app().open_url(target);
    }
  }
  return TRUE;
}

void scheme_request_trampoline(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<App::Impl*>(data)->on_scheme_request(request);
}

}  // namespace

// Windows with the same data directory share one context and so their storage, and all windows
// without a directory share the one under the empty key. The returned pointer is borrowed:
// web_contexts_ keeps the reference.
WebKitWebContext* App::Impl::web_context_for(const WindowOptions& options) {
  const std::string key = options.data_directory ? options.data_directory->string() : std::string();
  if (auto it = web_contexts_.find(key); it != web_contexts_.end()) return it->second.get();

  WebKitWebContext* web_context = nullptr;
  if (key.empty()) {
    // An ephemeral context writes no website data to disk, so its storage ends with it.
    web_context = webkit_web_context_new_ephemeral();
  } else {
    const std::string cache = key + "/cache";
    const gtk::GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", key.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    web_context = webkit_web_context_new_with_website_data_manager(manager.get());
  }
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The scheme belongs to the context, so each new one needs this registration before a view loads
  // from it. The raw this pointer is kept as callback data, so Impl has to outlive its contexts.
  webkit_web_context_register_uri_scheme(web_context, kScheme, scheme_request_trampoline, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Marking the scheme as secure keeps its pages from being treated as insecure origins, and the
  // CORS mark below lets cross-origin requests to it be made at all.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (automation_ && !automation_attached_) enable_automation(web_context);
  web_contexts_.emplace(key, gtk::GObjectPtr<WebKitWebContext>(web_context));
  return web_context;
}

// Sets up a chain of two signals. When a WebDriver session starts, it is told the application's
// name and version and gets a handler that supplies a web view on request.
void App::Impl::enable_automation(WebKitWebContext* web_context) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(
      web_context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* impl = static_cast<App::Impl*>(data);
        const ApplicationInfoPtr info(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), "quenari");
        const SemVer& v = impl->context.package.version;
        webkit_application_info_set_version(info.get(), static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                            static_cast<guint64>(v.patch));
        webkit_automation_session_set_application_info(session, info.get());
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                           auto* impl = static_cast<App::Impl*>(data);
                           const auto labels = impl->labels();
                           if (labels.empty()) return nullptr;
                           // The session is given the first window's existing view instead of a
                           // new one. WebKit expects a view built as controlled by automation,
                           // which create_web_view arranges when its automated argument is true.
                           return impl->find(labels.front())->view;
                         }),
                         impl);
      }),
      this);
}

// Builds the view from the inside out: context, content manager with its script and message
// handler, settings, then the view and its signals. Nothing is loaded here; load_page does that
// once record.view is set.
WebKitWebView* App::Impl::create_web_view(WindowRecord& record, bool automated) {
  const WindowOptions& options = record.options;
  WebKitWebContext* web_context = web_context_for(options);

  record.content_manager = gtk::GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  WebKitUserContentManager* manager = record.content_manager.get();
  // Gives the record a secret and the manager a matching script before the view exists.
  install_internals(record);

  auto* view_data = new ViewData{this, options.label};
  const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandlerName);
  // Connected before the handler is registered below, so no message can arrive while nobody
  // listens. The signal's detail must be the same name that is registered.
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_script_message), view_data,
                        [](gpointer data, GClosure*) { delete static_cast<ViewData*>(data); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, std::string(kBridgeHandlerName).c_str(),
                                                                          nullptr);

  // Being set is enough: an empty value also turns the console output on.
  const bool console_to_stdout = std::getenv("QUENARI_WEB_CONSOLE") != nullptr;
  const gtk::GObjectPtr<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-access-clipboard", TRUE, "enable-write-console-messages-to-stdout",
      console_to_stdout ? TRUE : FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "media-playback-requires-user-gesture", FALSE, nullptr));
  if (!options.accelerated) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Our pages play audio the user asked for without a click in the page: a
  // reading started by a global shortcut, a result played as it arrives.
  const gtk::GObjectPtr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

  // Context, content manager, website policies and the automation flag can only be given at
  // construction, so everything above has to be ready by now.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            manager, "settings", settings.get(), "website-policies", policies.get(),
                                            "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
  record.view = view;

  // Transparency takes precedence over a background colour. A colour that is empty or that GDK
  // cannot parse leaves WebKit's default in place.
  if (options.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  } else if (GdkRGBA color{}; !options.background_color.empty() && gdk_rgba_parse(&color, options.background_color.c_str())) {
    webkit_web_view_set_background_color(view, &color);
  }

  // Each load gets its own secret, before its document exists: a secret that
  // leaked from one document is worth nothing to the next.
  auto* load_data = new ViewData{this, options.label};
  g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                          if (event != WEBKIT_LOAD_STARTED) return;
                          auto* view_data = static_cast<ViewData*>(data);
                          // Runs as a load starts, so the secret set at creation is already
                          // replaced by the first load. A window that has been removed in the
                          // meantime is skipped.
                          if (WindowRecord* r = view_data->impl->find(view_data->label)) view_data->impl->install_internals(*r);
                        }),
                        load_data, [](gpointer data, GClosure*) { delete static_cast<ViewData*>(data); }, GConnectFlags(0));

  answer_script_dialogs(view);

  auto* policy_data = new ViewData{this, options.label};
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), policy_data,
                        [](gpointer data, GClosure*) { delete static_cast<ViewData*>(data); }, GConnectFlags(0));
  if (automated) {
    // WebDriver closing its browsing context ends the application.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       static_cast<App::Impl*>(data)->exit(0);
                     }),
                     this);
  }
  return view;
}

void App::Impl::load_page(WindowRecord& record) {
  record.page_requested = true;
  // The slash completes the origin, so a page of index.html ends in /index.html and the result
  // passes is_own_page.
  const std::string uri = std::string(kOrigin) + "/" + record.options.page;
  webkit_web_view_load_uri(record.view, uri.c_str());
}

// Secret and script have to change together. on_bridge_message checks messages against
// record.bridge_secret, so a page still running the previous script would have its messages
// rejected.
void App::Impl::install_internals(WindowRecord& record) {
  WebKitUserContentManager* manager = record.content_manager.get();
  record.bridge_secret = new_bridge_secret();
  const std::string own_pages = std::string(kOrigin) + "/*";
  // WebKit reads this list up to the null entry. The pattern in it limits the script to addresses
  // under the application's origin.
  const char* allow_list[] = {own_pages.c_str(), nullptr};
  // The top frame of our own pages only; frames inside a page never get it.
  const gtk::Owned<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(internals_script(record.options.label, record.bridge_secret).c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             allow_list, nullptr));
  // Without this, the script with the previous secret would be injected alongside the new one. It
  // removes every script of this manager, so any further user script has to be added again here
  // too.
  webkit_user_content_manager_remove_all_scripts(manager);
  webkit_user_content_manager_add_script(manager, script.get());
}

void App::Impl::on_scheme_request(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Starts as a 404 with an empty body, which is what an address of the scheme outside the
  // application's origin gets.
  AssetResponse asset{404, {}, {}, {}};
  if (is_own_page(uri)) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    asset = serve_asset(context.assets, path ? path : "");
  }

  // g_bytes_new copies the body, so the stream stays valid after the local asset is gone, while
  // WebKit is still reading.
  const gtk::GBytesPtr bytes(g_bytes_new(asset.body.data(), asset.body.size()));
  const gtk::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const gtk::GObjectPtr<WebKitURISchemeResponse> owned_response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset.body.size())));
  WebKitURISchemeResponse* response = owned_response.get();
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status),
                                        asset.status == 200 ? "OK" : "Not Found");
  // The response takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!asset.media_type.empty()) soup_message_headers_append(headers, "Content-Type", asset.media_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The comparison is exact: a media type with a parameter, such as text/html; charset=utf-8,
  // would be served without the policy.
  if (asset.media_type == "text/html") {
    // Computed when the first HTML page is served and then kept for the life of the process, so
    // later changes to the assets do not alter it.
    static const std::string policy = content_security_policy(context.assets);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  if (!asset.media_type.empty()) webkit_uri_scheme_response_set_content_type(response, asset.media_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  log()->debug("served {} {} ({} bytes)", asset.status, uri ? uri : "", asset.body.size());
}

// A message must come from an own page and carry the current secret before its content counts.
// After that it is either a paint notice, answered here, or an invoke, which the gate routes. Each
// path answers the reply or passes it on; an exception goes back to on_script_message, which
// rejects.
void App::Impl::on_bridge_message(WindowRecord& record, const std::string& text, const Reply& reply) {
  // Only documents of our own scheme may talk to the host.
  const bool own_page = is_own_page(webkit_web_view_get_uri(record.view));
  if (!own_page) {
    log()->warn("refused a bridge message from a page outside the application ({})",
                webkit_web_view_get_uri(record.view) ? webkit_web_view_get_uri(record.view) : "no address");
    reply.reject(kNotOwnPage);
    return;
  }

  // Every frame sees the message handler; only the document holding this
  // load's secret is the application.
  auto message = parse_bridge_message(text, record.bridge_secret);
  // A message that cannot be parsed or does not hold the current secret ends here, before any
  // command is looked at.
  if (!message) {
    reply.reject(message.error().message());
    return;
  }
  if (std::holds_alternative<PaintMessage>(*message)) {
    // Only the first paint of a window is logged and sets off the hidden pages. Later paint
    // messages, for example after a reload, are just answered.
    if (!record.painted) {
      record.painted = true;
      log()->info("window {} painted its first frame {:.0f} ms after process start", record.options.label,
                  process_uptime_ms());
      load_hidden_pages();
    }
    reply.resolve(nullptr);
    return;
  }

  auto& invoke = std::get<InvokeMessage>(*message);
  // The gate alone decides the route, so a command reaches neither handler below without passing
  // it.
  const GateDecision decision =
      check_command(context.commands, record.options.label, record.options.label, invoke.command, own_page);
  switch (decision.route) {
    case CommandRoute::Refused:
      reply.reject(decision.refusal);
      return;
    case CommandRoute::Framework:
      handle_framework_command(*app_, record.options.label, decision.plugin, decision.command, invoke.args, reply);
      return;
    case CommandRoute::Program:
      // With no handler installed, a command of the program is answered as not found, so the page
      // still gets a reply.
      if (!invoke_handler_) {
        reply.reject(not_found_message(invoke.command));
        return;
      }
      // The handler may answer later and from another thread. If it lets go of the reply without
      // answering, the sink's destructor rejects for it. command and args are moved out here, so
      // invoke must not be read afterwards.
      invoke_handler_(*app_, InvokeRequest{record.options.label, std::move(invoke.command), std::move(invoke.args)},
                      reply);
      return;
  }
}

// May be called from any thread. The script is built once on the caller's thread, while
// window_order_ is read inside the dispatched work, so the windows that count are those open when
// the loop runs it.
void App::Impl::emit_to_all(const std::string& event, const OrderedJson& payload) {
  auto script = std::make_shared<std::string>(event_dispatch_script(event, payload));
  dispatch([this, script] {
    for (const auto& label : window_order_) deliver_script(label, *script);
  });
}

void App::Impl::emit_to(const std::string& label, const std::string& event, const OrderedJson& payload) {
  auto script = std::make_shared<std::string>(event_dispatch_script(event, payload));
  // label is captured by value because the work may run after the caller's string is gone.
  dispatch([this, label, script] { deliver_script(label, *script); });
}

void App::Impl::deliver_script(const std::string& label, const std::string& script) {
  // Only our own pages ever see host events.
  WindowRecord* record = find(label);
  // The event is dropped without notice if the window is gone, shows another page or has not
  // loaded one yet, in which case the address is null. Nothing is queued for later.
  if (!record || !is_own_page(webkit_web_view_get_uri(record->view))) return;
  // The length of -1 means the script ends at its NUL byte. With no callback given, an exception
  // thrown by the script in the page is not reported back here.
  webkit_web_view_evaluate_javascript(record->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quenari::platform
