/*
 * Runs SingleInstanceGuard over a real Unix socket in a fresh temporary folder. The first acquire
 * yields alternative 0, the running instance; another acquire on the same folder and name ends as
 * Forwarded or as an error. The running side is pumped by hand, accept_pending first and then
 * read_available, while acquire in the later launch blocks until it is answered or its limit
 * passes. Tests that expect an answer therefore put one side on another thread. RawClient writes
 * to the socket directly, so that partial, malformed and oversized messages can be sent too.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <future>
#include <thread>

#include "platform/single_instance.hpp"
#include "test_support.hpp"

using quenari::platform::LaunchConnection;
using quenari::platform::LaunchRequest;
using quenari::platform::SingleInstanceGuard;
using namespace std::chrono_literals;

namespace {

/// What the event loop does: accept, then read whenever something arrived.
std::optional<LaunchRequest> receive_launch(SingleInstanceGuard& running) {
  std::unique_ptr<LaunchConnection> connection;
  // The lambda stores the connection while testing it, so the poll that succeeds also delivers the
  // result. EXPECT is used because ASSERT cannot return from a function with a value; the null
  // check below ends the helper after a timeout.
  EXPECT_TRUE(quenari::test::wait_until([&] { return (connection = running.accept_pending()) != nullptr; },
                                        "the second launch to connect"));
  if (!connection) return std::nullopt;
  auto progress = LaunchConnection::Progress::Waiting;
  EXPECT_TRUE(quenari::test::wait_until(
      [&] { return (progress = connection->read_available()) != LaunchConnection::Progress::Waiting; },
      "the second launch's message"));
  // Dropped ends the wait above as well as Complete does, so the request is taken only after a
  // whole message was read.
  if (progress != LaunchConnection::Progress::Complete) return std::nullopt;
  return connection->request();
}

/// A same-user client of the running instance's socket that writes what it is told.
class RawClient {
 public:
  // A failed connect is only recorded, since a constructor cannot use ASSERT; tests check
  // connected() before they send.
  explicit RawClient(const std::filesystem::path& socket_path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy stops one byte short of the field, and the zeroed struct supplies the terminating
    // null.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~RawClient() { close(); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would end
  // the whole test program.
  void send(const std::string& data) { ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size())); }
  // Resetting the descriptor makes a second call harmless: the destructor calls this again after a
  // test has closed the client itself, when the number may already belong to another file.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace

TEST(SingleInstance, SecondLaunchHandsItsArgumentsToTheRunningInstance) {
  quenari::test::TempDir tmp;
  // A socket file left by a dead instance does not stop the next one.
  quenari::test::write_text(tmp.path() / "ai.quenari.test.sock", "stale");

  auto first = SingleInstanceGuard::acquire(tmp.path(), "ai.quenari.test", {{"quenari"}, "/"});
  ASSERT_TRUE(first.has_value()) << first.error().report();
  ASSERT_EQ(first->index(), 0u);
  // This is a reference into `first`, so resetting it below destroys the guard itself and not a
  // copy of the handle.
  auto& running = std::get<0>(*first);
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "ai.quenari.test.sock").c_str(), &st), 0);
  // The mask strips the file type bits; what is left must give read and write to the owner and
  // nothing to others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Acquire waits for an answer that only receive_launch on this thread can bring about, so
  // calling it here directly would block until its limit.
  auto second = std::async(std::launch::async, [&] {
    return SingleInstanceGuard::acquire(tmp.path(), "ai.quenari.test", {{"quenari", "--flag"}, "/home/user"});
  });
  auto received = receive_launch(*running);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->args, (std::vector<std::string>{"quenari", "--flag"}));
  EXPECT_EQ(received->cwd, "/home/user");

  auto outcome = second.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().report();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard::Forwarded>(*outcome));

  // Once the running instance ends, the next launch becomes the running one.
  running.reset();
  // The folder and name are the same as before, so this passes only if the ended guard no longer
  // holds the place.
  auto third = SingleInstanceGuard::acquire(tmp.path(), "ai.quenari.test", {{"quenari"}, "/"});
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->index(), 0u);
}

TEST(SingleInstance, ClientsAreReadWithoutWaiting) {
  quenari::test::TempDir tmp;
  auto first = SingleInstanceGuard::acquire(tmp.path(), "ai.quenari.test", {{"quenari"}, "/"});
  ASSERT_TRUE(first.has_value() && first->index() == 0u);
  auto& running = std::get<0>(*first);
  const auto socket_path = tmp.path() / "ai.quenari.test.sock";

  using Progress = LaunchConnection::Progress;
  // One row of the table: `progress` needs one entry per part, plus one more when `close_after` is
  // set, because each of these steps does exactly one read.
  struct Case {
    std::string name;
    std::vector<std::string> parts;  // written one after the other, each read at once
    bool close_after;
    std::vector<Progress> progress;  // after each part (and after the close)
  };
  const std::string message = R"({"args":["quenari","--x"],"cwd":"/home"})";
  // A newline ends a message, not the closing brace: the complete JSON without one is still
  // Waiting, and closing then makes it Dropped. In the split case the first ten characters are
  // {"args":[" and the rest brings the newline. The 71680 spaces hold no newline, so the length
  // limit has to act before any line end is seen.
  const std::vector<Case> cases{
      {"sends nothing", {""}, false, {Progress::Waiting}},
      {"message in two parts", {message.substr(0, 10), message.substr(10) + "\n"}, false,
       {Progress::Waiting, Progress::Complete}},
      {"closes before the message ends", {message}, true, {Progress::Waiting, Progress::Dropped}},
      {"not a JSON object", {"[1]\n"}, false, {Progress::Dropped}},
      {"too long", {std::string(70 * 1024, ' ')}, false, {Progress::Dropped}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own client, but the guard is shared, so a client dropped in one case must
    // not keep the next from being accepted.
    RawClient client(socket_path);
    ASSERT_TRUE(client.connected());
    std::unique_ptr<LaunchConnection> connection;
    ASSERT_TRUE(quenari::test::wait_until([&] { return (connection = running->accept_pending()) != nullptr; },
                                          "the client's connection"));
    std::vector<Progress> seen;
    // The clock starts after the sleep, so only the read itself is measured against the one second
    // bound.
    auto read_now = [&] {
      std::this_thread::sleep_for(20ms);  // let the bytes arrive
      const auto started = std::chrono::steady_clock::now();
      seen.push_back(connection->read_available());
      EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);  // never waits for the peer (room for a busy machine)
    };
    for (const auto& part : c.parts) {
      // An empty part sends nothing but is still followed by a read, which is how the silent
      // client is tried.
      if (!part.empty()) client.send(part);
      read_now();
    }
    if (c.close_after) {
      client.close();
      read_now();
    }
    EXPECT_EQ(seen, c.progress);
    // Every case has at least one part, so `seen` is not empty here; the request is looked at only
    // once it is complete.
    if (seen.back() == Progress::Complete) {
      EXPECT_EQ(connection->request().args, (std::vector<std::string>{"quenari", "--x"}));
      EXPECT_EQ(connection->request().cwd, "/home");
    }
  }
  // Nothing pending: no waiting either.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(running->accept_pending(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(SingleInstance, ASecondLaunchTriesAgainUntilTheRunningInstanceHasItsMessage) {
  // The running instance drops connections it has not read when many clients
  // wait (silent ones among them); the launch connects again until it is heard.
  quenari::test::TempDir tmp;
  auto first = SingleInstanceGuard::acquire(tmp.path(), "ai.quenari.test", {{"quenari"}, "/"});
  ASSERT_TRUE(first.has_value() && first->index() == 0u);
  auto& running = std::get<0>(*first);
  std::atomic<bool> stop{false};
  // Written by the server thread and read here only after the join, so it needs no lock.
  std::optional<LaunchRequest> heard;
  std::thread server([&] {
    for (int dropped = 0; dropped < 3 && !stop;) {
      // The returned connection is a temporary that dies with the condition, which closes it
      // before anything was read. After three of these the loop ends and the next connection is
      // served properly.
      if (running->accept_pending()) ++dropped;  // closed unread
      else std::this_thread::sleep_for(2ms);
    }
    heard = receive_launch(*running);
  });
  auto second = SingleInstanceGuard::acquire(tmp.path(), "ai.quenari.test", {{"quenari", "--again"}, "/home"});
  // Ends the dropping loop in case acquire returned before three connections came. The join must
  // precede the assertions, since leaving the test with a joinable thread would terminate the
  // program.
  stop = true;
  server.join();
  ASSERT_TRUE(second.has_value()) << second.error().report();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard::Forwarded>(*second));
  ASSERT_TRUE(heard.has_value()) << "answered only once the message was read";
  EXPECT_EQ(heard->args, (std::vector<std::string>{"quenari", "--again"}));
}

TEST(SingleInstance, ASecondLaunchGivesUpAfterItsLimitAndSaysWhy) {
  quenari::test::TempDir tmp;
  auto first = SingleInstanceGuard::acquire(tmp.path(), "ai.quenari.test", {{"quenari"}, "/"});
  ASSERT_TRUE(first.has_value() && first->index() == 0u);
  // The running instance accepts nothing and answers nothing (its event loop is stuck).
  auto second = SingleInstanceGuard::acquire(tmp.path(), "ai.quenari.test", {{"quenari"}, "/"}, 300ms);
  ASSERT_FALSE(second.has_value());
  // Connecting to a listening Unix socket can succeed before anyone accepts, so what is missing
  // here is the answer; the text repeats the limit passed in.
  EXPECT_EQ(second.error().message(), "the running instance did not answer within 300 ms (no answer came)");
}
