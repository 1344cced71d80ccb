/*
 * Puts the two process-wide operation words, the progress events and the cancellable manifest
 * download through their paces. A test claims a word, starts a download on a second thread, then
 * cancels or waits from its own thread and looks at the result, the requests a loopback server saw
 * and the pauses a fake clock noted. The words outlive the single test, so a claim is held by a
 * scoped guard that frees it before the next test begins. The claim has to come before the cancel,
 * because a cancel on an idle word is refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <stdexcept>

#include "core/text.hpp"
#include "installer/cancellable.hpp"
#include "installer/progress.hpp"
#include "installer/state_words.hpp"
#include "installer_support.hpp"
#include "task_support.hpp"

using namespace quenari;
using namespace quenari::installer;
using namespace std::chrono_literals;

namespace {

/// Collects the events an operation sends.
class Events {
 public:
  // The lambda keeps a bare `this`, so the Events object must outlive the emitters it hands out.
  // An entry is the event name, a space and the dumped payload; comparing whole strings therefore
  // also checks key order and the way numbers are written.
  EventEmitter emitter() {
    return [this](const std::string& event, const OrderedJson& payload) {
      std::lock_guard lock(mutex_);
      sent_.push_back(event + " " + payload.dump());
    };
  }
  // Returns a copy taken under the lock, so a caller can go through it while another thread still
  // adds events.
  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
};

const std::string kCancelling =
    R"(quenari://runtime-install-progress {"phase":"cancelling","label":"Cancelling runtime download...","progress":0.0,"payload":null})";

// Url and clock are captured by value because the thread may still use them after this function
// has returned. A future made by std::async waits for its thread when it is destroyed, so a
// download cannot run on past the scope that holds its future.
std::future<Result<std::string>> fetch_in_background(const std::string& url, std::shared_ptr<Clock> clock) {
  return std::async(std::launch::async, [url, clock] {
    return test::run_task(fetch_runtime_manifest(url, RUNTIME_SETUP_STATE, clock));
  });
}

// `ending` picks the way out while the guard is held: 1 returns an error, 2 throws, and other
// values return 7. The guard is a local of the coroutine, so leaving the body by whichever of
// these routes destroys it.
asio::awaitable<Result<int>> claim_then(int ending) {
  auto guard = RUNTIME_SETUP_STATE.claim();
  if (!guard) co_return fail(guard.error());
  if (ending == 1) co_return fail("the operation failed");
  if (ending == 2) throw std::runtime_error("a fault unwinds");
  co_return 7;
}

/// Whether the fault came through, with the state word as it was afterwards.
asio::awaitable<std::pair<bool, OperationState>> fault_unwinds() {
  // The exception is rethrown here by co_await, after the locals of claim_then are gone. The load
  // in the handler therefore sees the word as the guard left it.
  try {
    (void)co_await claim_then(2);
  } catch (const std::runtime_error&) {
    co_return std::pair{true, RUNTIME_SETUP_STATE.load()};
  }
  // Reached when nothing was thrown; the false makes the comparison in the test fail even if the
  // word is idle.
  co_return std::pair{false, RUNTIME_SETUP_STATE.load()};
}

}  // namespace

TEST(OperationState, TransitionsAndRefusals) {
  // ASSERT, because the word is shared by the whole process: if it were still taken from
  // elsewhere, the checks below would say nothing about the transitions.
  ASSERT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
  Events events;
  EXPECT_FALSE(cancel_runtime_install(events.emitter()));  // nothing runs
  EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
  {
    // This block sets the lifetime of both guards. They are destroyed at its closing brace, and
    // the two Idle checks after it depend on that.
    auto guard = RUNTIME_SETUP_STATE.claim();
    ASSERT_TRUE(guard.has_value());
    // The refused claim is a temporary that holds an error and no guard. Its destruction must not
    // free the word owned by `guard`, which the Running check on the next line confirms.
    EXPECT_EQ(RUNTIME_SETUP_STATE.claim().error().message(), "A runtime installation is already in progress.");
    EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Running);

    // The update has a word of its own.
    auto update = APP_UPDATE_STATE.claim();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(APP_UPDATE_STATE.claim().error().message(), "An app update is already in progress.");

    EXPECT_TRUE(cancel_runtime_install(events.emitter()));
    EXPECT_FALSE(cancel_runtime_install(events.emitter()));  // already requested
    EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::CancelRequested);
    EXPECT_EQ(APP_UPDATE_STATE.load(), OperationState::Running);
    EXPECT_EQ(RUNTIME_SETUP_STATE.claim().error().message(), "A runtime installation is already in progress.");
    // A cancel that arrives before the hand-over wins: the hand-over fails with the cancel text
    // and the word stays at CancelRequested instead of moving to Installing.
    EXPECT_EQ(RUNTIME_SETUP_STATE.hand_over().error().message(), "Runtime download cancelled.");
    EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::CancelRequested);
    // The opposite order on the other word: the hand-over comes first and succeeds, so the later
    // cancel request is turned down.
    EXPECT_TRUE(APP_UPDATE_STATE.hand_over().has_value());
    EXPECT_FALSE(APP_UPDATE_STATE.request_cancel());
  }
  // Three cancels were tried up to here, yet one event was sent: the one on the idle word and the
  // repeated one stayed silent.
  EXPECT_EQ(events.sent(), std::vector<std::string>{kCancelling});
  EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
  EXPECT_EQ(APP_UPDATE_STATE.load(), OperationState::Idle);

  // Past the point of no return a cancel is refused and nothing is sent.
  auto guard = RUNTIME_SETUP_STATE.claim();
  // Later tests claim this same word, so they rely on the guard freeing it from Installing as well
  // as from Running.
  ASSERT_TRUE(RUNTIME_SETUP_STATE.hand_over().has_value());
  EXPECT_FALSE(cancel_runtime_install(events.emitter()));
  EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Installing);
  EXPECT_EQ(RUNTIME_SETUP_STATE.claim().error().message(), "A runtime installation is already in progress.");
  EXPECT_EQ(events.sent().size(), 1u);
}

TEST(OperationState, GuardReleasesHoweverTheCommandEnds) {
  // A claim left behind by one ending would show twice: in the Idle check after it, and in the
  // next claim_then, which would return the "already in progress" error in place of its own
  // result.
  EXPECT_EQ(test::run_task(claim_then(0)).value(), 7);
  EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
  EXPECT_EQ(test::run_task(claim_then(1)).error().message(), "the operation failed");
  EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
  EXPECT_EQ(test::run_task(fault_unwinds()), std::pair(true, OperationState::Idle));
}

TEST(RuntimeInstallProgress, PayloadKeysClampingAndShortestNumbers) {
  Events events;
  // Progress is held to 0 to 100, so -5 is sent as 0.0 and, on the next line, 150 as 100.0. NAN
  // has no JSON number and goes out as null.
  emit_runtime_install_progress(events.emitter(), "downloading", "Downloading native CUDA runtime...", -5.0f, "native-cuda");
  emit_runtime_install_progress(events.emitter(), "complete", "Runtime installed.", 150.0f, std::nullopt);
  emit_runtime_install_progress(events.emitter(), "installing", "x", NAN, std::nullopt);
  emit_runtime_install_progress(events.emitter(), "verifying", "x", 12.3f, std::nullopt);
  // The float nearest to 100/3 widens to the double 33.33333206..., but the expected text is
  // 33.333332, the fewest digits that still identify the float. In the same way 12.3f must not
  // turn into 12.300000190734863.
  emit_runtime_install_progress(events.emitter(), "downloading", "x", 100.0f / 3.0f, std::nullopt);
  const std::string p = "quenari://runtime-install-progress ";
  EXPECT_EQ(events.sent(),
            (std::vector<std::string>{
                p + R"({"phase":"downloading","label":"Downloading native CUDA runtime...","progress":0.0,"payload":"native-cuda"})",
                p + R"({"phase":"complete","label":"Runtime installed.","progress":100.0,"payload":null})",
                p + R"({"phase":"installing","label":"x","progress":null,"payload":null})",
                p + R"({"phase":"verifying","label":"x","progress":12.3,"payload":null})",
                p + R"({"phase":"downloading","label":"x","progress":33.333332,"payload":null})",
            }));
  // A sender that fails changes nothing.
  emit_runtime_install_progress([](const std::string&, const OrderedJson&) { throw std::runtime_error("no window"); },
                                "complete", "Runtime installed.", 100.0f, std::nullopt);
}

TEST(CancellableRequests, CancelEndsAWaitingRequestWithinTheWatchInterval) {
  test::LoopbackServer server(test::ServedReply{.hang = true});
  Events events;
  {
    // Claimed before the download starts, since cancel_runtime_install refuses while the word is
    // idle.
    auto guard = RUNTIME_SETUP_STATE.claim();
    ASSERT_TRUE(guard.has_value());
    auto fetch = fetch_in_background(server.url("/m.json"), system_clock());
    // Cancelling before the request has arrived would test the check made ahead of an attempt,
    // which is the subject of the next test, and not the end of a waiting request.
    ASSERT_TRUE(test::wait_until([&] { return server.requests().size() == 1; }, "the request to reach the server"));
    EXPECT_EQ(fetch.wait_for(200ms), std::future_status::timeout);  // no limit of its own

    // The server never answers: only the cancel ends the request, and soon (the bound
    // leaves room for a busy machine; the watch looks far more often).
    const auto cancelled_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(cancel_runtime_install(events.emitter()));
    ASSERT_EQ(fetch.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 5s);
    EXPECT_EQ(fetch.get().error().message(), "Runtime download cancelled.");
    // Still one request: the cancel is not taken for a failed attempt and retried.
    EXPECT_EQ(server.requests().size(), 1u);
  }
  EXPECT_EQ(events.sent(), std::vector<std::string>{kCancelling});
  EXPECT_EQ(RUNTIME_SETUP_STATE.load(), OperationState::Idle);
  EXPECT_TRUE(RUNTIME_SETUP_STATE.claim().has_value());
}

TEST(CancellableRequests, CancelSeenBeforeAnAttemptSendsNothing) {
  test::LoopbackServer server(test::ServedReply{.status = 500, .reason = "Internal Server Error"});
  auto clock = std::make_shared<test::FakeClock>();
  auto guard = RUNTIME_SETUP_STATE.claim();
  // The cancel is in place before the download begins. The server would answer 500 and so invite
  // retries; an empty request list shows that the word is read before the first attempt.
  ASSERT_TRUE(RUNTIME_SETUP_STATE.request_cancel());
  EXPECT_EQ(fetch_in_background(server.url("/m.json"), clock).get().error().message(), "Runtime download cancelled.");
  EXPECT_TRUE(server.requests().empty());
}

TEST(CancellableRequests, CancelDuringAPauseIsSeenWhenThePauseEnds) {
  test::LoopbackServer server(test::ServedReply{.status = 500, .reason = "Internal Server Error"});
  auto clock = std::make_shared<test::FakeClock>();
  // Runs when the code under test pauses. The comparison picks out the 1500 ms wait between two
  // attempts, so the cancel lands after the first 500 answer and before the second request.
  clock->on_sleep = [](std::chrono::nanoseconds d) {
    if (d == 1500ms) RUNTIME_SETUP_STATE.request_cancel();
  };
  auto guard = RUNTIME_SETUP_STATE.claim();
  EXPECT_EQ(fetch_in_background(server.url("/m.json"), clock).get().error().message(), "Runtime download cancelled.");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(clock->pauses(), std::vector<std::chrono::milliseconds>{1500ms});
}

TEST(ManifestFetch, AttemptsPausesAndTheirTexts) {
  {
    // Refused three times: three requests, two pauses, the last failure quoted.
    test::LoopbackServer server(test::ServedReply{.status = 404, .reason = "Nope"});
    auto clock = std::make_shared<test::FakeClock>();
    const std::string url = server.url("/quenari-runtime-manifest-v3.json");
    auto fetched = fetch_in_background(url, clock).get();
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error().message(),
              "failed to download runtime manifest after 3 attempts: HTTP status client error (404 Not Found) for url (" +
                  url + ")");
    // The last failure is written into the message itself, so it must not appear a second time as
    // a chained cause.
    EXPECT_TRUE(fetched.error().causes().empty());
    EXPECT_EQ(server.requests().size(), 3u);
    // Three attempts have two gaps between them; no pause follows the last failure.
    EXPECT_EQ(clock->pauses(), (std::vector<std::chrono::milliseconds>{1500ms, 1500ms}));
    // No header of the program's own: no cache control, no user agent.
    const std::string head = text::to_lower_ascii(server.requests()[0]);
    EXPECT_EQ(head.find("cache-control"), std::string::npos);
    EXPECT_EQ(head.find("user-agent"), std::string::npos);
  }
  {
    // One failure, then the text; a byte order mark decides over the declared charset.
    test::LoopbackServer server([](const std::string&, int index) {
      // `index` 0 is the first request, so the 503 is given once. The second body starts with the
      // UTF-8 mark EF BB BF, which overrules the declared utf-16 and is absent from the returned
      // text.
      if (index == 0) return test::ServedReply{.status = 503, .reason = "Service Unavailable"};
      return test::ServedReply{.headers = {{"Content-Type", "application/json; charset=utf-16"}},
                               .body = "\xEF\xBB\xBF{\"caf\xC3\xA9\": 1}"};
    });
    auto clock = std::make_shared<test::FakeClock>();
    EXPECT_EQ(fetch_in_background(server.url("/m.json"), clock).get().value(), "{\"caf\xC3\xA9\": 1}");
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(clock->pauses(), std::vector<std::chrono::milliseconds>{1500ms});
  }
  {
    // A 204 is a success without a body, so the result is a value holding empty text and not an
    // error.
    test::LoopbackServer server(test::ServedReply{.status = 204, .reason = "No Content"});
    EXPECT_EQ(fetch_in_background(server.url("/m.json"), std::make_shared<test::FakeClock>()).get().value(), "");
  }
}

TEST(ManifestFetch, OnlyHttpsOrThisComputerAlsoForEveryRedirectHop) {
  // The manifest names code that is installed and run: an address or a hop
  // that is plain http to another host is refused at once, never retried.
  test::LoopbackServer redirect([](const std::string& head, int) {
    // The path in the request picks the redirect target, and a path that matches neither test gets
    // the file address. The second target is a host name that merely begins with 127, so a check
    // of the leading digits would wrongly take it for this computer.
    const std::string to = head.find("/to-remote") != std::string::npos ? "http://192.0.2.1/m.json"
                           : head.find("/to-name") != std::string::npos ? "http://127.example.invalid/m.json"
                                                                        : "file:///etc/hostname";
    return test::ServedReply{.status = 302, .reason = "Found", .headers = {{"Location", to}}};
  });
  // `requests` is the running total of the one server shared by the cases, not a count per case.
  // The redirect rows expect 1, 2 and 3 because each adds one request, so reordering or inserting
  // such a row means renumbering.
  struct Case {
    std::string url;
    std::string message_start;
    std::size_t requests;
  } cases[] = {
      {"file:///etc/hostname", "The runtime manifest address must use https (plain http is accepted only on this computer): ", 0},
      {"", "The runtime manifest address must use https", 0},
      {"http://192.0.2.1/m.json", "The runtime manifest address must use https", 0},
      {"http://127.example.invalid/m.json", "The runtime manifest address must use https", 0},
      {redirect.url("/to-remote"), "failed to download runtime manifest", 1},
      {redirect.url("/to-name"), "failed to download runtime manifest", 2},
      {redirect.url("/to-file"), "failed to download runtime manifest", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A new clock for each case, so the empty pause list below speaks for this address alone.
    auto clock = std::make_shared<test::FakeClock>();
    auto fetched = fetch_in_background(c.url, clock).get();
    ASSERT_FALSE(fetched.has_value());
    EXPECT_TRUE(fetched.error().message().starts_with(c.message_start)) << fetched.error().report();
    // An address refused outright names the reason in its message. After a redirect the message is
    // the general download failure, so the reason is looked for in the full report.
    if (c.requests > 0) {
      EXPECT_NE(fetched.error().report().find("neither https nor on this computer"), std::string::npos);
    }
    EXPECT_EQ(redirect.requests().size(), c.requests);
    EXPECT_TRUE(clock->pauses().empty());
  }
}
