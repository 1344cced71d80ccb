#pragma once
// The page side of the bridge: the internals object injected into documents of
// the application's own scheme, the messages it posts to the host, and the
// scripts the host runs in a page to answer events. Plain text in, text out,
// so the protocol is tested without a web view.

#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "core/json.hpp"

namespace quenari::platform {

/// Name of the script message handler the page posts to.
inline constexpr std::string_view kBridgeHandlerName = "quenari";
/// The page's global holding the internals object.
inline constexpr std::string_view kInternalsGlobal = "__QUENARI_INTERNALS__";

struct InvokeMessage {
  std::string command;
  Json args;  // always an object
};
/// The page reports that it has painted for the first time.
struct PaintMessage {};

using BridgeMessage = std::variant<InvokeMessage, PaintMessage>;

/// The refusal of a message that does not come from the application's own page.
inline constexpr std::string_view kNotOwnPage = "Command not allowed: the page is not part of the application";

/// A fresh unguessable secret for one load of a page: only the internals
/// object injected into that document knows it, so messages that carry it
/// come from that document and not from a frame inside it.
std::string new_bridge_secret();

/// Parses the JSON text a page posted; a malformed message is an error, and
/// one without `secret` is refused with kNotOwnPage.
Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view secret);

/// The reply text for a settled invoke; the page resolves or rejects with it.
std::string bridge_reply_ok(const OrderedJson& value);
std::string bridge_reply_error(std::string_view message);

/// The document-start script defining the internals object for one window;
/// it signs every message with `secret`.
std::string internals_script(std::string_view window_label, std::string_view secret);

/// Script that delivers a host event to the page's listeners.
std::string event_dispatch_script(std::string_view event, const OrderedJson& payload);

/// JSON text that is also safe inside a script (U+2028/U+2029 and "</" escaped).
std::string script_safe_json(const OrderedJson& value);

}  // namespace quenari::platform
