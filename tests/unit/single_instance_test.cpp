#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "platform/single_instance.hpp"
#include "test_support.hpp"

using quenari::platform::LaunchRequest;
using quenari::platform::SingleInstanceGuard;

TEST(SingleInstance, SecondLaunchHandsItsArgumentsToTheRunningInstance) {
  quenari::test::TempDir tmp;
  // A socket file left by a dead instance does not stop the next one.
  quenari::test::write_text(tmp.path() / "ai.quenari.test.sock", "stale");

  auto first = SingleInstanceGuard::acquire(tmp.path(), "ai.quenari.test", {{"quenari"}, "/"});
  ASSERT_TRUE(first.has_value()) << first.error().report();
  ASSERT_EQ(first->index(), 0u);
  auto& running = std::get<0>(*first);
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "ai.quenari.test.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = std::async(std::launch::async, [&] {
    return SingleInstanceGuard::acquire(tmp.path(), "ai.quenari.test", {{"quenari", "--flag"}, "/home/user"});
  });
  std::optional<LaunchRequest> received;
  for (int i = 0; i < 200 && !received; ++i) {
    received = running->accept_pending();
    if (!received) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->args, (std::vector<std::string>{"quenari", "--flag"}));
  EXPECT_EQ(received->cwd, "/home/user");

  auto outcome = second.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().report();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard::Forwarded>(*outcome));

  // Once the running instance ends, the next launch becomes the running one.
  running.reset();
  auto third = SingleInstanceGuard::acquire(tmp.path(), "ai.quenari.test", {{"quenari"}, "/"});
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->index(), 0u);
}
