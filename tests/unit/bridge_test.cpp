#include <gtest/gtest.h>

#include "platform/bridge.hpp"

using namespace quenari::platform;
using quenari::Json;

TEST(Bridge, ParsesPageMessages) {
  auto invoke = parse_bridge_message(R"({"kind":"invoke","cmd":"start_backend","args":{"port":18766}})");
  ASSERT_TRUE(invoke.has_value());
  const auto& message = std::get<InvokeMessage>(*invoke);
  EXPECT_EQ(message.command, "start_backend");
  EXPECT_EQ(message.args, Json({{"port", 18766}}));

  auto no_args = parse_bridge_message(R"({"kind":"invoke","cmd":"x","args":null})");
  ASSERT_TRUE(no_args.has_value());
  EXPECT_EQ(std::get<InvokeMessage>(*no_args).args, Json::object());

  EXPECT_TRUE(std::holds_alternative<PaintMessage>(*parse_bridge_message(R"({"kind":"paint"})")));

  for (const char* bad : {"", "[]", "not json", R"({"cmd":"x"})", R"({"kind":"invoke"})",
                          R"({"kind":"invoke","cmd":1})", R"({"kind":"invoke","cmd":"x","args":[1]})",
                          R"({"kind":"other"})"}) {
    EXPECT_FALSE(parse_bridge_message(bad).has_value()) << bad;
  }
}

TEST(Bridge, RefusesArgumentsNestedBeyondTheLimitWithoutCrashing) {
  const auto nested = [](std::size_t depth) {
    return R"({"kind":"invoke","cmd":"x","args":{"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
  };
  // Two levels are the message and its arguments.
  EXPECT_TRUE(parse_bridge_message(nested(quenari::kMaxJsonDepth - 2)).has_value());
  EXPECT_FALSE(parse_bridge_message(nested(quenari::kMaxJsonDepth - 1)).has_value());
  // What a page script can send in one message (about 400 KB) is refused, not copied recursively.
  const auto deep = parse_bridge_message(nested(200'000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().message().find("deeper than"), std::string::npos);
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
  EXPECT_EQ(Json::parse(safe), tricky);

  const std::string event = event_dispatch_script("quenari://navigate", "speech");
  EXPECT_NE(event.find(R"(__emit("quenari://navigate","speech"))"), std::string::npos);
  EXPECT_NE(event_dispatch_script("quenari://shutdown-started", nullptr).find(",null)"), std::string::npos);

  const std::string script = internals_script("select-read-notch");
  EXPECT_NE(script.find(R"(label: "select-read-notch")"), std::string::npos);
  EXPECT_EQ(script.find("__LABEL__"), std::string::npos);
}
