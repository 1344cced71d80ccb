/*
 * Implements the host's side of the page bridge and generates the page's side as a script.
 * internals_script embeds the secret in the page, whose calls return it as "token";
 * parse_bridge_message checks it before turning the text into a paint or invoke message. Answers
 * go back in the envelope made by bridge_reply_ok or bridge_reply_error, which the script's invoke
 * unwraps. Host events take another path: event_dispatch_script produces a call to the page's
 * __emit. Message fields, envelope keys and global names must therefore agree between the C++ and
 * the script.
 */
#include "platform/bridge.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace quenari::platform {

// Returns 64 lower-case hex characters for 32 random bytes, high half first: 0xA7 becomes "a7".
std::string new_bridge_secret() {
  unsigned char bytes[32];
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from what is already filled.
  while (filled < sizeof(bytes)) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof(bytes) - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // no randomness: nothing safe to go on with
    filled += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (const unsigned char b : bytes) {
    secret += kHex[b >> 4];
    secret += kHex[b & 0xF];
  }
  return secret;
}

// Checks run from the outside in: nesting depth on the raw text, then JSON shape, then token, and
// only then the kind and its fields. A wrong token thus gets the same answer whatever command it
// came with.
Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view secret) {
  if (auto too_deep = json_nesting_error(text)) return fail("bridge message is not valid JSON: " + *too_deep);
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails on the next line.
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return fail("bridge message is not a JSON object");
  const auto token = message.find("token");
  // An empty secret refuses every message, even one whose token is also empty.
  if (secret.empty() || token == message.end() || !token->is_string() || *token != secret) {
    return fail(std::string(kNotOwnPage));
  }
  const auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return fail("bridge message has no kind");
  if (*kind == "paint") return PaintMessage{};
  if (*kind != "invoke") return fail("unknown bridge message kind");
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail("invoke message has no command name");
  InvokeMessage invoke{cmd->get<std::string>(), Json::object()};
  // Absent and null args both leave the empty object in place, so args is an object in every
  // accepted invoke.
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) return fail("invoke arguments must be a JSON object");
    invoke.args = std::move(*args);
  }
  return invoke;
}

// Makes JSON that can stand inside script source. U+2028 and U+2029 ended a line within string
// literals in older JavaScript, and "</" could close a script element. In JSON these occur only
// inside strings, where the escapes mean the same characters: "</script>" becomes "<\/script>".
std::string script_safe_json(const OrderedJson& value) {
  // The replace handler substitutes invalid UTF-8; the default one would throw.
  const std::string raw = value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      // Skips the other two bytes of the three-byte sequence; the loop's own step covers the
      // first.
      i += 2;
    } else if (raw.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else if (raw[i] == '<' && i + 1 < raw.size() && raw[i + 1] == '/') {
      out += "<\\/";
      ++i;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

// Needs no script escapes, since invoke in the page reads a string answer with JSON.parse and
// resolves to "value".
std::string bridge_reply_ok(const OrderedJson& value) {
  OrderedJson reply = OrderedJson::object();
  reply["ok"] = true;
  reply["value"] = value;
  return reply.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// The page's invoke throws the "error" text, which rejects the caller's promise.
std::string bridge_reply_error(std::string_view message) {
  return Json{{"ok", false}, {"error", std::string(message)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Does nothing in a page where the internals are not installed. The event name is written as a
// JSON string, so quotes in it cannot end the literal.
std::string event_dispatch_script(std::string_view event, const OrderedJson& payload) {
  return "(function(){var q=window." + std::string(kInternalsGlobal) + ";if(q&&q.__emit)q.__emit(" +
         script_safe_json(OrderedJson(std::string(event))) + "," + script_safe_json(payload) + ");})();";
}

std::string internals_script(std::string_view window_label, std::string_view secret) {
  // The token stays in the function's closure and is not a property of the frozen internals
  // object. listen registers its handler only after the host has answered, so events emitted
  // before that do not reach it; unlisten removes the handler first and then tells the host.
  // emitFromHost walks a copy of the entries, so handlers may unlisten while it runs, and one that
  // throws does not stop the rest.
  static constexpr std::string_view kTemplate = R"JS((function () {
  "use strict";
  if (window.__QUENARI_INTERNALS__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quenari;
  if (!handler) return;
  var token = __TOKEN__;
  var post = function (message) { message.token = token; return handler.postMessage(JSON.stringify(message)); };
  var listeners = new Map();
  var nextListenerId = 1;
  function invoke(cmd, args) {
    var payload = args === undefined || args === null ? {} : args;
    return post({ kind: "invoke", cmd: String(cmd), args: payload }).then(function (answer) {
      // JSON text, or for a text answer the reply object itself.
      var reply = typeof answer === "string" ? JSON.parse(answer) : answer;
      if (reply.ok) return reply.value;
      throw reply.error;
    }, function (error) {
      throw error && error.message ? error.message : String(error);
    });
  }
  function listen(event, handlerFn) {
    var id = nextListenerId++;
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function () {
      var forEvent = listeners.get(event);
      if (!forEvent) { forEvent = new Map(); listeners.set(event, forEvent); }
      forEvent.set(id, handlerFn);
      return id;
    });
  }
  function unlisten(event, id) {
    var forEvent = listeners.get(event);
    if (forEvent) forEvent.delete(id);
    return invoke("plugin:event|unlisten", { event: event, eventId: id }).then(function () {});
  }
  function emitFromHost(event, payload) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    Array.from(forEvent.entries()).forEach(function (entry) {
      try { entry[1]({ event: event, id: entry[0], payload: payload }); }
      catch (error) { console.error(error); }
    });
  }
  var internals = Object.freeze({
    invoke: invoke,
    listen: listen,
    unlisten: unlisten,
    metadata: Object.freeze({ currentWindow: Object.freeze({ label: __LABEL__ }) }),
    __emit: emitFromHost
  });
  Object.defineProperty(window, "__QUENARI_INTERNALS__", { value: internals, writable: false, configurable: false });
  // The first frame (the start page's splash) is on screen when the frame after it begins: a new
  // animation frame waits for the compositor to finish the one before. Counted from the end of parsing,
  // not from DOMContentLoaded, which also waits for the page's module scripts.
  var reportPaint = function () {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { post({ kind: "paint" }).catch(function () {}); });
    });
  };
  if (document.readyState === "loading") {
    document.addEventListener("readystatechange", reportPaint, { once: true });
  } else {
    reportPaint();
  }
})();
)JS";
  std::string script(kTemplate);
  const std::string label = script_safe_json(OrderedJson(std::string(window_label)));
  const auto at = script.find("__LABEL__");
  // Both placeholders are 9 characters long and are replaced by JSON strings with their quotes, so
  // label main becomes "main". __TOKEN__ stands earlier in the template, so the search below finds
  // it before any text the label brought in.
  script.replace(at, 9, label);
  const std::string token = script_safe_json(OrderedJson(std::string(secret)));
  script.replace(script.find("__TOKEN__"), 9, token);
  return script;
}

}  // namespace quenari::platform
