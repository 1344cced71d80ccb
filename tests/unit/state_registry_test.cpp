/*
 * Checks that StateRegistry keeps the first object registered for a type, shares that same object
 * through get and get_shared, and ends the process when get is asked for a type it lacks.
 */
#include <gtest/gtest.h>

#include "platform/state_registry.hpp"

using quenari::platform::StateRegistry;

namespace {
struct Counter {
  int value = 0;
};
struct Unregistered {};
}  // namespace

TEST(StateRegistry, FirstRegistrationWins) {
  StateRegistry registry;
  EXPECT_EQ(registry.try_get<Counter>(), nullptr);
  EXPECT_TRUE(registry.manage(std::make_shared<Counter>(Counter{1})));
  EXPECT_FALSE(registry.manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(registry.get<Counter>().value, 1);
  registry.get<Counter>().value = 5;
  EXPECT_EQ(registry.get_shared<Counter>()->value, 5);
}

TEST(StateRegistryDeathTest, MissingStateStopsTheProgram) {
  // The threadsafe style runs the test program anew for the dying child instead of continuing from
  // a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StateRegistry registry;
  EXPECT_DEATH(registry.get<Unregistered>(), "state not managed for type .*Unregistered");
}
