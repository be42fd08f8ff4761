// The list lock under threads that outlast its spin: each section is long enough that waiters
// sleep, are woken and spin again.
#include "host/AdaptiveMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace multisoap {
namespace {

void busyFor(std::chrono::microseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
  }
}

TEST(AdaptiveMutexTest, ExcludesAndWakesEverySleeper) {
  AdaptiveMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  long counter = 0;
  constexpr int kThreads = 12;
  constexpr int kRounds = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::lock_guard lock(mutex);
        if (inside.fetch_add(1) != 0) ++overlaps;
        ++counter;
        // Every so often a section several spins long, so that the others sleep; a sleeper left
        // unwoken would hang the test.
        busyFor(std::chrono::microseconds((round + t) % 8 == 0 ? 60 : 1));
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(AdaptiveMutexTest, TryLockFailsWhileHeldOnly) {
  AdaptiveMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  std::thread other([&] { EXPECT_FALSE(mutex.try_lock()); });
  other.join();
  mutex.unlock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace multisoap
