// Payload download and verification against a loopback server with fault
// modes: ranges ignored, 416, a dropped connection, 500 then success, a
// misplaced range, a stall ended by a cancel, other schemes, wrong digests.

#include <gtest/gtest.h>

#include <thread>

#include "installer/cancellable.hpp"
#include "installer/payload_transfer.hpp"
#include "installer/progress.hpp"
#include "installer/state_words.hpp"
#include "installer_support.hpp"
#include "task_support.hpp"

namespace quenari::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


// Byte i is (i * 131 + i / 7) modulo 256, so byte 1 is 131 and byte 7 is 918 & 0xFF = 150. The i /
// 7 term keeps the data from repeating after 256 bytes: byte 256 is 36 where byte 0 is 0. A part
// written at the wrong offset therefore shows up when the file is compared.
std::string payload_bytes(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return data;
}

/// The Range header's start, when the request had one.
std::optional<std::size_t> range_start(const std::string& head) {
  // The search is for the lower-case header name and is case-sensitive, so a request that spelled
  // it "Range:" would count as having no range.
  const auto at = head.find("range: bytes=");
  if (at == std::string::npos) return std::nullopt;
  // The prefix is 13 characters long, and stoul stops at the first character that is no digit, so
  // "range: bytes=100000-" gives 100000.
  return std::stoul(head.substr(at + 13));
}

// Builds a 206 for the bytes from `from` to the end. The last position in Content-Range is
// inclusive: 300,000 bytes from 100,000 give "bytes 100000-299999/300000" and a body of 200,000
// bytes. `data` must not be empty and `from` must lie inside it.
test::ServedReply partial(const std::string& data, std::size_t from) {
  return {206, "Partial Content", {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(data.size() - 1) + "/" + std::to_string(data.size())}}, data.substr(from)};
}

// Holds what one download needs: a temporary folder, the destination file, a recording clock and
// the claim on the global setup state. `dir` has to stay declared before `file`, whose initialiser
// uses it. Since the claim is taken from a global, a test that needs several fixtures creates them
// one after another in separate scopes.
struct TransferFixture {
  test::TempDir dir;
  fs::path file = dir.path() / "cpu.zip";
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  std::mutex mutex;
  std::vector<OrderedJson> events;
  InstallerContext context;
  // Optional so that a test can give the claim up and take a new one between two downloads, as the
  // stall test does.
  std::optional<StateGuard> claim;

  TransferFixture() {
    context.clock = clock;
    // Keeps the payload and drops the event name. The callback captures `this`, so the fixture
    // must stay where it was built for as long as the context is in use.
    context.emit = [this](const std::string&, const OrderedJson& payload) {
      std::lock_guard lock(mutex);
      events.push_back(payload);
    };
    claim.emplace(std::move(*RUNTIME_SETUP_STATE.claim()));
  }

  // Blocks until the download task has ended, so a test that wants to act during the download
  // needs a second thread. `before` and `total` feed the overall progress, and `before` is also
  // added to the returned byte count.
  Result<std::uint64_t> download(const std::string& url, std::optional<std::uint64_t> bytes, std::uint64_t before = 0,
                                 std::uint64_t total = 0) {
    RuntimePayload payload{url, "", bytes, std::nullopt};
    return test::run_task(download_runtime_payload(context, "cpu", payload, file, before, total));
  }
};

// Runs each row with its own fixture and server, then checks the file, the number of requests and
// the recorded pauses. The last two tell the recovery paths apart: a 416 costs a second request
// without a pause, while a dropped connection or a 500 costs a second request after 2 seconds.
TEST(PayloadDownload, FaultModesOfTheServer) {
  const std::string data = payload_bytes(300'000);
  const std::size_t saved = 100'000;
  struct Case {
    const char* what;
    std::size_t saved;
    test::LoopbackServer::Handler handler;
    std::size_t requests;
    std::vector<std::chrono::milliseconds> pauses;
  } cases[] = {
      {"range honoured: only the rest is fetched", saved,
       [&](const std::string& head, int) { return partial(data, *range_start(head)); }, 1, {}},
      {"range ignored: a 200 writes the file again from its start", saved,
       [&](const std::string&, int) { return test::ServedReply{200, "OK", {}, data}; }, 1, {}},
      {"416: the saved file is dropped and fetched whole at once", saved,
       [&](const std::string& head, int) {
         // The first request carries a range because 100,000 bytes are saved, and gets the 416.
         // Once the file has been dropped the next request has no range and gets the whole
         // payload.
         return range_start(head) ? test::ServedReply{416, "Range Not Satisfiable", {}, ""} : test::ServedReply{200, "OK", {}, data};
       }, 2, {}},
      {"connection dropped mid-body: resumed after 2 s", 0,
       [&](const std::string& head, int i) {
         // The reply declares 300,000 bytes, sends 120,000 and closes. The second request must
         // then carry a range, because the handler reads its start without checking for one.
         if (i == 0) return test::ServedReply{200, "OK", {}, data, false, 120'000};
         return partial(data, *range_start(head));
       }, 2, {2000ms}},
      {"500 then success", 0,
       [&](const std::string&, int i) {
         return i == 0 ? test::ServedReply{500, "Internal Server Error", {}, "no"} : test::ServedReply{200, "OK", {}, data};
       }, 2, {2000ms}},
      {"a 206 that does not start at the saved size restarts the file", saved,
       [&](const std::string& head, int) {
         // The request asks for byte 100,000 onwards, but the reply is a 206 for bytes 0 to
         // 299,999. Its body is the whole payload, so rewriting the file from the start needs no
         // further request, and the expected count stays at 1.
         return range_start(head) ? partial(data, 0) : test::ServedReply{200, "OK", {}, data};
       }, 1, {}},
  };
  for (const auto& c : cases) {
    TransferFixture fx;
    test::LoopbackServer server(c.handler);
    // A saved part whose bytes differ from the payload shows whether it was kept.
    if (c.saved > 0) test::write_text(fx.file, std::string(c.saved, 'Z'));
    auto result = fx.download(server.url("/cpu.zip"), data.size());
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error().report();
    EXPECT_EQ(*result, data.size()) << c.what;
    const std::string on_disk = test::read_text(fx.file);
    // Only an honoured range may leave the 'Z' bytes in place, giving 100,000 of them followed by
    // the payload from that offset. The mixture still counts as a success here because downloading
    // does not check the digest. For the progress check, the saved third alone is worth 70 *
    // 100,000 / 300,000, about 23.3 percent.
    if (std::string(c.what).starts_with("range honoured")) {
      EXPECT_EQ(on_disk, std::string(saved, 'Z') + data.substr(saved)) << c.what;
      // The first event already counts the saved part.
      EXPECT_GT(fx.events.front()["progress"].get<double>(), 70.0 * saved / data.size()) << c.what;
    } else {
      EXPECT_EQ(on_disk, data) << c.what;
    }
    EXPECT_EQ(server.requests().size(), c.requests) << c.what;
    EXPECT_EQ(fx.clock->pauses(), c.pauses) << c.what;
  }
}

// Separates failures by how they are retried: a server error gets three attempts, a repeated 416
// fails without a pause, and a file that cannot be written fails after a single request.
TEST(PayloadDownload, FailuresAfterThreeAttemptsAndWhatIsNeverRetried) {
  {
    TransferFixture fx;
    test::LoopbackServer server(test::ServedReply{500, "Internal Server Error", {}, ""});
    auto result = fx.download(server.url("/cpu.zip"), 10);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("runtime payload returned an error: HTTP status server error (500"));
    EXPECT_EQ(server.requests().size(), 3u);
    // Pauses fall only between attempts, so three requests leave two of them and the last failure
    // is reported at once.
    EXPECT_EQ(fx.clock->pauses(), (std::vector<std::chrono::milliseconds>{2000ms, 2000ms}));
  }
  {
    TransferFixture fx;
    test::LoopbackServer server(test::ServedReply{416, "Range Not Satisfiable", {}, ""});
    // Seven of the ten declared bytes are saved, so there is a partial download to resume. The
    // server answers 416 whatever it is asked, so dropping the file and asking for the whole
    // payload cannot help either.
    test::write_text(fx.file, "partial");
    auto result = fx.download(server.url("/cpu.zip"), 10);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "runtime server rejected the saved partial download");
    EXPECT_TRUE(fx.clock->pauses().empty());
  }
  {
    TransferFixture fx;
    test::LoopbackServer server(test::ServedReply{200, "OK", {}, "data"});
    fs::create_directories(fx.file);  // the destination cannot be written
    auto result = fx.download(server.url("/cpu.zip"), 4);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "failed to save runtime payload");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(PayloadDownload, OnlyHttpsOrThisComputerAlsoForEveryRedirectHop) {
  TransferFixture fx;
  // The file exists and can be read, so following a file address would really copy "secret" to the
  // destination, where the check in the loop would find it.
  test::write_text(fx.dir.path() / "secret", "secret");
  const std::string file_url = "file://" + (fx.dir.path() / "secret").string();
  // The other hosts are never reached: each address is refused before a connection.
  test::LoopbackServer redirect([&](const std::string& head, int) {
    const std::string to = head.find("/to-file") != std::string::npos ? file_url : "http://192.0.2.1/cpu.zip";
    return test::ServedReply{302, "Found", {{"Location", to}}, ""};
  });
  // The first three addresses are refused before any request is made. The last two start at the
  // loopback server, which plain http may reach, and fail only at the hop it redirects to. The ftp
  // row shows that the exception for this computer covers http alone.
  struct Case {
    std::string url;
    std::string message_start;
  } cases[] = {
      {file_url, "The runtime payload address must use https (plain http is accepted only on this computer): "},
      {"http://192.0.2.1/cpu.zip", "The runtime payload address must use https"},
      {"ftp://127.0.0.1/cpu.zip", "The runtime payload address must use https"},
      {redirect.url("/to-file"), "failed to connect to runtime download: "},
      {redirect.url("/to-remote"), "failed to connect to runtime download: "},
  };
  for (const auto& c : cases) {
    // Server and fixture are shared by all rows, so requests are counted as a difference. The
    // recorded pauses add up over the rows and have to stay empty throughout.
    const std::size_t before = redirect.requests().size();
    auto result = fx.download(c.url, std::nullopt);
    ASSERT_FALSE(result) << c.url;
    EXPECT_TRUE(result.error().message().starts_with(c.message_start)) << c.url << ": " << result.error().message();
    EXPECT_NE(test::read_text(fx.file), "secret") << c.url;
    // A refused hop is refused again: one request, no pause, no second attempt.
    EXPECT_LE(redirect.requests().size() - before, 1u) << c.url;
    EXPECT_TRUE(fx.clock->pauses().empty()) << c.url;
  }
}

TEST(PayloadDownload, StopsOnceItPassesTheDeclaredSizeAndRemovesThePart) {
  const std::string piece(64 * 1024, 'x');
  // The endless reply declares no length, so only counting received bytes can stop it: with pieces
  // of 65,536 bytes, the limit of 5,000,000 is passed during the 77th. The other reply declares
  // 6,000,000 bytes from the start. Both must end with the same message.
  struct Case {
    const char* what;
    test::ServedReply reply;
  } cases[] = {
      {"a body without end", {200, "OK", {}, piece, false, std::nullopt, false, true}},
      {"a declared length above the entry's size", {200, "OK", {}, std::string(6'000'000, 'x')}},
  };
  for (const auto& c : cases) {
    TransferFixture fx;
    test::LoopbackServer server(c.reply);
    auto result = fx.download(server.url("/cpu.zip"), 5'000'000);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message(),
              "runtime download is larger than the 5000000 bytes its manifest entry declares; the download was stopped "
              "and removed")
        << c.what;
    // Unlike a cancelled or interrupted download, an oversized one leaves nothing to resume from,
    // and it is not tried again.
    EXPECT_FALSE(fs::exists(fx.file)) << c.what;
    EXPECT_EQ(server.requests().size(), 1u) << c.what;
    // What the server managed to push before the stop, not gigabytes.
    EXPECT_LT(server.endless_bytes(), 64u << 20) << c.what;
  }
}

TEST(PayloadDownload, CompleteFileIsNotFetchedAndProgressFormula) {
  TransferFixture fx;
  test::write_text(fx.file, "0123456789");
  // The file already has the declared 10 bytes, so the address is not contacted. The result is the
  // 5 bytes that came before plus these 10.
  EXPECT_EQ(*fx.download("http://127.0.0.1:9/never", 10, 5, 100), 15u);
  // Downloading fills the first 70 percent of the bar: 100 of 200 bytes give 35. An unknown total
  // of 0 gives the lower bound of 1, and 500 of 200 is held at 70.
  EXPECT_FLOAT_EQ(download_percent(100, 200), 35.0f);
  EXPECT_FLOAT_EQ(download_percent(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(download_percent(500, 200), 70.0f);
}

TEST(PayloadDownload, StallEndsByCancelAndTheNextCallResumesWithFewerBytes) {
  const std::string data = payload_bytes(400'000);
  // Atomic because the server's thread adds to it while the test's thread reads it at the end.
  std::atomic<int> served_bytes{0};
  test::LoopbackServer server([&](const std::string& head, int i) {
    if (i == 0) {
      served_bytes += 150'000;
      return test::ServedReply{200, "OK", {}, data, false, 150'000, true};  // then stalls
    }
    auto reply = partial(data, *range_start(head));
    served_bytes += static_cast<int>(reply.body.size());
    return reply;
  });
  TransferFixture fx;
  // The download call blocks on the silent connection, so the cancel has to come from another
  // thread. It waits until 150,000 bytes are on disk, which makes the size of the kept part exact.
  std::thread canceller([&] {
    const auto size_now = [&fx] {
      std::error_code ec;
      const auto size = fs::file_size(fx.file, ec);
      // Until the download has created the file, file_size reports an error, which counts as size
      // 0 so that the wait goes on.
      return ec ? 0 : size;
    };
    EXPECT_TRUE(test::wait_until([&] { return size_now() >= 150'000; }, "the bytes before the stall"));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(cancel_runtime_install({}));
  });
  // The server never sends the rest: only the cancel ends the download.
  auto first = fx.download(server.url("/cpu.zip"), data.size());
  // Joined before the first ASSERT, because a failing ASSERT returns from the test, and destroying
  // a thread that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "Runtime download cancelled.");
  EXPECT_EQ(fs::file_size(fx.file), 150'000u);

  // The old claim must go first: emplace evaluates its argument before it destroys the held value,
  // so without the reset the new claim would be requested while the old one was still held.
  fx.claim.reset();
  fx.claim.emplace(std::move(*RUNTIME_SETUP_STATE.claim()));
  auto second = fx.download(server.url("/cpu.zip"), data.size());
  ASSERT_TRUE(second.has_value()) << second.error().report();
  EXPECT_EQ(test::read_text(fx.file), data);
  EXPECT_EQ(range_start(server.requests()[1]), 150'000u);
  // 150,000 bytes from the first reply and 250,000 from the second make exactly 400,000. Any
  // overlap between the two would raise the sum.
  EXPECT_EQ(served_bytes.load(), static_cast<int>(data.size()));  // nothing was fetched twice
}

TEST(PayloadDownload, PartialFilesAreNamedByTheirPayloadsDigest) {
  test::TempDir dir;
  const std::string a(64, 'a'), b(64, 'B');
  const fs::path old_file = payload_archive_path(dir.path(), "cpu", a);
  // The digest is trimmed and put in lower case before it becomes part of the name, so the same
  // digest written differently leads to the same partial file.
  const fs::path new_file = payload_archive_path(dir.path(), "cpu", " " + b + "\n");
  EXPECT_NE(old_file, new_file);
  EXPECT_EQ(new_file.filename(), "cpu." + std::string(64, 'b') + ".zip");
  // Text that is no digest never reaches the file name, so "../../x" cannot lead out of the
  // folder.
  EXPECT_EQ(payload_archive_path(dir.path(), "cpu", "../../x").filename(), "cpu.unchecked.zip");
  test::write_text(old_file, "stale part of an earlier manifest's archive");
  // "native-cpu" ends in "cpu" and has the same digest, so the clean-up must match the component
  // from the start of the name to leave this file alone.
  const fs::path other = payload_archive_path(dir.path(), "native-cpu", a);
  test::write_text(other, "kept");
  remove_stale_payload_archives(dir.path(), "cpu", new_file);
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_TRUE(fs::exists(other));
}

TEST(PayloadVerification, DigestsAreComparedTrimmedWithoutLetterCase) {
  const std::string computed = test::sha256_hex("abc");
  std::string upper = computed;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(digest_matches(upper, computed));
  EXPECT_TRUE(digest_matches(" " + computed + "\n", computed));
  EXPECT_FALSE(digest_matches("", computed));
  // 63 digits and, on the next line, 66 characters: neither a shortened digest nor one with a
  // prefix counts as a match.
  EXPECT_FALSE(digest_matches(computed.substr(1), computed));
  EXPECT_FALSE(digest_matches("0x" + computed, computed));
}

TEST(PayloadVerification, MatchKeepsTheFileWrongDigestDeletesItCancelKeepsIt) {
  // The size is odd, 3,145,733 bytes, so reading in blocks of any even size ends with a short
  // block that must be hashed too.
  const std::string data = payload_bytes(3 * 1024 * 1024 + 5);
  {
    TransferFixture fx;
    test::write_text(fx.file, data);
    auto ok = test::run_task(verify_runtime_payload(fx.context, "native-cuda", fx.file, test::sha256_hex(data)));
    EXPECT_TRUE(ok.has_value());
    ASSERT_EQ(fx.events.size(), 4u);
    EXPECT_EQ(fx.events.back()["label"], "Verifying native NVIDIA CUDA runtime...");
    // Verification goes on where downloading stops at 70 percent, and its last event stands at 78.
    EXPECT_EQ(fx.events.back()["progress"], 78.0);
    EXPECT_TRUE(fs::exists(fx.file));
  }
  {
    TransferFixture fx;
    test::write_text(fx.file, data);
    auto wrong = test::run_task(verify_runtime_payload(fx.context, "cpu", fx.file, std::string(64, '0')));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "Runtime download checksum did not match.");
    EXPECT_FALSE(fs::exists(fx.file));
  }
  {
    TransferFixture fx;
    test::write_text(fx.file, data);
    // The cancel is requested before the task starts, and the digest passed below is the right
    // one. The result therefore shows that a cancel wins over a match, and that the file stays for
    // a later call.
    ASSERT_TRUE(cancel_runtime_install({}));
    auto cancelled = test::run_task(verify_runtime_payload(fx.context, "cpu", fx.file, test::sha256_hex(data)));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "Runtime download cancelled.");
    EXPECT_TRUE(fs::exists(fx.file));
  }
}

}  // namespace
}  // namespace quenari::installer

namespace quenari::installer {
namespace {

// The clock is taken by value because a coroutine keeps its own copy of such a parameter, which
// holds the clock alive across the suspensions.
asio::awaitable<int> race_many_quick_steps(std::shared_ptr<Clock> clock) {
  int finished = 0;
  for (int i = 0; i < 3000; ++i) {
    // Each step returns its own number, so a result that belonged to another round would not be
    // counted as finished.
    std::function<int(AbortFlag)> step = [i](AbortFlag) { return i; };
    auto outcome = co_await race_cancel_watch<int>(RUNTIME_SETUP_STATE, clock, std::move(step));
    if (outcome && *outcome == i) ++finished;
  }
  co_return finished;
}

TEST(CancellableRace, StepsThatFinishAtOnceResumeTheTaskSafely) {
  // A step may finish, and resume the task on another worker, while the race
  // is still being set up: nothing of the set-up may be touched after that.
  auto clock = std::make_shared<test::FakeClock>();
  // The timing fault this guards against is rare in a single race, hence 3000 of them. One lost or
  // mixed-up result is enough to miss the total.
  EXPECT_EQ(test::run_task(race_many_quick_steps(clock)), 3000);
}

}  // namespace
}  // namespace quenari::installer
