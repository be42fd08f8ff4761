// Unloading closes the entry and waits for the calls inside before it frees what they use.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "extension/web/EntryGate.h"

namespace multisoap::test {
namespace {

using std::chrono::milliseconds;

TEST(EntryGate, DrainWaitsForTheCallsInsideAndTheClosedGateAdmitsNoneMore) {
  EntryGate gate;
  std::optional<EntryPass> inside(std::in_place, gate);
  ASSERT_TRUE(inside->admitted());
  EXPECT_FALSE(gate.closeAndDrain(milliseconds(20)));  // still inside
  EXPECT_FALSE(EntryPass(gate).admitted());
  EXPECT_EQ(gate.inside(), 1u);

  std::thread leaving([&] {
    std::this_thread::sleep_for(milliseconds(50));
    inside.reset();
  });
  EXPECT_TRUE(gate.closeAndDrain(milliseconds(10000)));
  leaving.join();
  EXPECT_EQ(gate.inside(), 0u);
  EXPECT_FALSE(EntryPass(gate).admitted());
  EXPECT_EQ(gate.inside(), 0u);
}

}  // namespace
}  // namespace multisoap::test
