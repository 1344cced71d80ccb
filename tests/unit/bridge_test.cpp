/*
 * Checks the bridge between a page and the host in both directions. Incoming text has to be a JSON
 * object with a known kind and the secret made for that page load, and it comes back as a typed
 * message or an error. Outgoing replies, event scripts and the internals script are checked for
 * JSON that parses back unchanged and cannot end the script around it.
 */
#include <gtest/gtest.h>

#include "platform/bridge.hpp"

using namespace quenari::platform;
using quenari::Json;

TEST(Bridge, ParsesPageMessages) {
  const std::string secret = new_bridge_secret();
  // The secret is spliced in without escaping, so its characters must be ones that a JSON string
  // takes literally.
  const auto signed_message = [&](const std::string& fields) { return "{" + fields + ",\"token\":\"" + secret + "\"}"; };
  auto invoke = parse_bridge_message(signed_message(R"("kind":"invoke","cmd":"start_backend","args":{"port":18766})"), secret);
  ASSERT_TRUE(invoke.has_value());
  const auto& message = std::get<InvokeMessage>(*invoke);
  EXPECT_EQ(message.command, "start_backend");
  EXPECT_EQ(message.args, Json({{"port", 18766}}));

  auto no_args = parse_bridge_message(signed_message(R"("kind":"invoke","cmd":"x","args":null)"), secret);
  ASSERT_TRUE(no_args.has_value());
  EXPECT_EQ(std::get<InvokeMessage>(*no_args).args, Json::object());

  EXPECT_TRUE(std::holds_alternative<PaintMessage>(*parse_bridge_message(signed_message(R"("kind":"paint")"), secret)));

  for (const std::string bad : {"", "[]", "not json", R"({"cmd":"x"})", R"({"kind":"invoke"})",
                                R"({"kind":"invoke","cmd":1})", R"({"kind":"invoke","cmd":"x","args":[1]})",
                                R"({"kind":"other"})"}) {
    // Object cases are signed as well, so that their fields cause the refusal and not an absent
    // token. From {"cmd":"x"}, 11 characters long, substr(1, 9) keeps "cmd":"x", and
    // signed_message puts new braces around it.
    const std::string text = bad.starts_with("{") ? signed_message(bad.substr(1, bad.size() - 2)) : bad;
    EXPECT_FALSE(parse_bridge_message(text, secret).has_value()) << text;
  }
}

TEST(Bridge, OnlyMessagesSignedWithTheLoadsSecretAreTheApplications) {
  const std::string secret = new_bridge_secret();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_NE(secret, new_bridge_secret());
  // These fields form a complete invoke, which leaves the token as the only reason for refusal in
  // the cases built from them.
  const std::string fields = R"("kind":"invoke","cmd":"plugin:app|version")";
  const std::vector<std::pair<std::string, std::string>> refused{
      {"no token", "{" + fields + "}"},
      {"another load's secret", "{" + fields + ",\"token\":\"" + new_bridge_secret() + "\"}"},
      {"a token that is no string", "{" + fields + ",\"token\":1}"},
      {"an empty token", "{" + fields + ",\"token\":\"\"}"},
      {"a paint report without the token", R"({"kind":"paint"})"},
  };
  for (const auto& [name, text] : refused) {
    auto parsed = parse_bridge_message(text, secret);
    ASSERT_FALSE(parsed.has_value()) << name;
    EXPECT_EQ(parsed.error().message(), kNotOwnPage) << name;
  }
  // Before any secret exists nothing is accepted.
  EXPECT_FALSE(parse_bridge_message("{" + fields + ",\"token\":\"\"}", "").has_value());

  // The internals object signs every message with the secret it was given.
  const std::string script = internals_script("main", secret);
  EXPECT_NE(script.find("var token = \"" + secret + "\";"), std::string::npos);
  EXPECT_NE(script.find("message.token = token;"), std::string::npos);
}

TEST(Bridge, RepliesAndScriptsCarryJsonSafely) {
  EXPECT_EQ(Json::parse(bridge_reply_ok(Json{{"a", 1}})), Json({{"ok", true}, {"value", {{"a", 1}}}}));
  EXPECT_EQ(Json::parse(bridge_reply_error("Command x not found")),
            Json({{"ok", false}, {"error", "Command x not found"}}));

  // Text that would end a script element or a JS string line must not escape the literal.
  const Json tricky = "</script>\xE2\x80\xA8\xE2\x80\xA9\"";
  const std::string safe = script_safe_json(tricky);
  EXPECT_EQ(safe.find("</"), std::string::npos);
  EXPECT_EQ(safe.find("\xE2\x80\xA8"), std::string::npos);
  // JSON can spell a slash or a line separator as an escape, so the text may differ while the
  // decoded string stays the same.
  EXPECT_EQ(Json::parse(safe), tricky);

  const std::string event = event_dispatch_script("quenari://navigate", "speech");
  EXPECT_NE(event.find(R"(__emit("quenari://navigate","speech"))"), std::string::npos);
  // A null payload is still written as the second argument.
  EXPECT_NE(event_dispatch_script("quenari://shutdown-started", nullptr).find(",null)"), std::string::npos);

  const std::string script = internals_script("select-read-notch", "s");
  EXPECT_NE(script.find(R"(label: "select-read-notch")"), std::string::npos);
  EXPECT_EQ(script.find("__LABEL__"), std::string::npos);
}
