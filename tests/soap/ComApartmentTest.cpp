/*
 * Checks how entries into a COM apartment are counted on each thread, through CoInitializeEx,
 * CoUninitialize and inMultithreadedApartment. Tables of steps run on threads of their own, while
 * the other tests enter on the test's own thread and must leave again, or the next test would not
 * start outside.
 */
#include "extension/soap/ComApartment.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace multisoap {
namespace {

// The flags and the expected result matter only for Enter, so the Leave rows put zeros there.
struct Step {
  enum Kind { Enter, Leave } kind;
  std::uint32_t flags = COINIT_MULTITHREADED;
  HRESULT expected = S_OK;  // for Enter
  bool inside = false;      // inMultithreadedApartment() afterwards
};

// Each case runs on a fresh thread, so the per-thread counter starts at zero.
TEST(ComApartmentTest, EntriesAreCountedPerThreadAndKeepTheirKind) {
  // A refused entry is not counted: after RPC_E_CHANGED_MODE a single Leave takes the thread
  // outside, whereas S_FALSE marks a nested entry that needs a Leave of its own.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"enter and leave", {{Step::Enter, COINIT_MULTITHREADED, S_OK, true}, {Step::Leave, 0, 0, false}}},
      {"nested entry needs as many leaves",
       {{Step::Enter, COINIT_MULTITHREADED, S_OK, true},
        {Step::Enter, COINIT_MULTITHREADED, S_FALSE, true},
        {Step::Leave, 0, 0, true},
        {Step::Leave, 0, 0, false}}},
      {"apartment-threaded after multithreaded",
       {{Step::Enter, COINIT_MULTITHREADED, S_OK, true},
        {Step::Enter, COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE, true},
        {Step::Leave, 0, 0, false}}},
      {"apartment-threaded is not the multithreaded apartment",
       {{Step::Enter, COINIT_APARTMENTTHREADED, S_OK, false},
        {Step::Enter, COINIT_MULTITHREADED, RPC_E_CHANGED_MODE, false},
        {Step::Leave, 0, 0, false},
        {Step::Enter, COINIT_MULTITHREADED, S_OK, true}}},
      {"leave without entry is harmless",
       {{Step::Leave, 0, 0, false}, {Step::Enter, COINIT_MULTITHREADED, S_OK, true}}},
      {"unknown flags", {{Step::Enter, 0x100, E_INVALIDARG, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The thread may hold c by reference because it is joined before the loop moves on.
    std::thread([&c] {
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& step = c.steps[i];
        if (step.kind == Step::Enter) {
          EXPECT_EQ(CoInitializeEx(nullptr, step.flags), step.expected);
        } else {
          CoUninitialize();
        }
        EXPECT_EQ(inMultithreadedApartment(), step.inside);
      }
    }).join();
  }
}

TEST(ComApartmentTest, AnotherThreadIsOutsideAndReservedPointerIsRefused) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // Starts as true, so the check passes only if the other thread really stored false.
  bool otherInside = true;
  std::thread([&otherInside] { otherInside = inMultithreadedApartment(); }).join();
  EXPECT_FALSE(otherInside);
  int reserved = 0;
  // The refused call adds no entry, so the one CoUninitialize below is enough to leave.
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  CoUninitialize();
  EXPECT_FALSE(inMultithreadedApartment());
}

TEST(ComApartmentTest, FailNextCoInitializeFailsExactlyOnce) {
  failNextCoInitialize(E_OUTOFMEMORY);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), E_OUTOFMEMORY);
  EXPECT_FALSE(inMultithreadedApartment());
  // S_OK rather than S_FALSE shows that the failed call left no entry behind.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
}

}  // namespace
}  // namespace multisoap
