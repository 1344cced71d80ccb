/*
 * Sends GETs while a proxy variable is set and tells from the reply body who answered: the engine
 * server itself or a second server in the proxy's place. Both listen on loopback ports for the
 * whole test. Each round sets the environment before it sends, and its scope ends before the next
 * round.
 */
#include <gtest/gtest.h>

#include "core/http_client.hpp"
#include "installer_support.hpp"

using namespace quenari;
using quenari::test::LoopbackServer;
using quenari::test::ScopedEnv;

TEST(HttpProxy, LoopbackNeverGoesThroughAProxy) {
  LoopbackServer engine(test::ServedReply{200, "OK", {}, "engine"});
  LoopbackServer proxy(test::ServedReply{200, "OK", {}, "proxy"});
  // The server is gone once the lambda returns, so nothing listens at this address and a request
  // routed through it would fail instead of answering "engine".
  const std::string dead_proxy = [] {
    LoopbackServer gone(test::ServedReply{});
    return gone.url("");
  }();
  const std::string live_proxy = proxy.url("");
  const std::string engine_port = engine.url("").substr(std::string("http://127.0.0.1:").size());

  struct Case {
    std::string name;
    const char* variable;
    std::string proxy;
    std::string url;
    std::string body;  // what answered
  };
  const std::vector<Case> cases{
      {"dead proxy", "http_proxy", dead_proxy, engine.url("/health"), "engine"},
      {"live proxy", "http_proxy", live_proxy, engine.url("/health"), "engine"},
      {"proxy for every scheme", "ALL_PROXY", live_proxy, engine.url("/health"), "engine"},
      {"loopback by name", "http_proxy", live_proxy, "http://localhost:" + engine_port + "/health", "engine"},
      // Only loopback is exempt: other addresses keep the user's proxy.
      {"another host", "http_proxy", live_proxy, "http://speech.example/health", "proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An exemption in the developer's own no_proxy could decide the result in place of the rule
    // under test.
    ScopedEnv no_proxy("no_proxy", std::nullopt);
    ScopedEnv set(c.variable, c.proxy);
    http::Request request = http::get(c.url);
    request.timeout = test::kPatience;
    auto response = http::send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->body, c.body);
  }
}
