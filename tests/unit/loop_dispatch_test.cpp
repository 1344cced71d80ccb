#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/linux/loop_dispatch.hpp"

using quenari::platform::mark_loop_thread;
using quenari::platform::run_on_loop;

// When the event loop has ended (the app exits while a task still reports),
// work handed over from a task's thread must not run there: the loop's thread
// is taking the windows down.
TEST(LoopDispatch, WorkRunsOnlyOnTheLoopsThread) {
  mark_loop_thread();  // no loop runs on it: as after the loop has ended
  bool at_once = false;
  run_on_loop([&at_once] { at_once = true; });
  EXPECT_TRUE(at_once) << "on the loop's own thread the work runs at once";

  auto ran_elsewhere = std::make_shared<std::atomic<bool>>(false);
  std::thread task([ran_elsewhere] { run_on_loop([ran_elsewhere] { ran_elsewhere->store(true); }); });
  task.join();
  EXPECT_FALSE(ran_elsewhere->load()) << "the work ran on the thread that handed it over";
}
