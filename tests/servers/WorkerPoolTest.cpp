#include "servers/extension-host/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;

// A job posted while another one blocks (an extension waiting on its service) runs at once on another
// thread, whether it comes right behind it, while the pool is still waking, or later.
TEST(WorkerPool, AJobNeverWaitsBehindABlockedOne) {
  for (auto pause : {0ms, 50ms}) {
    exthost::WorkerPool pool(8);
    std::this_thread::sleep_for(50ms);  // every thread asleep
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(pool.post([released] { released.wait(); }));
    std::this_thread::sleep_for(pause);
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.post([&done] { ++done; }));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (done < 6 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(done.load(), 6) << "after a pause of " << pause.count() << " ms";
    release.set_value();
  }
}

// Many posters at once, as the event threads are: every job runs exactly once, and stop() runs what
// is still queued before it returns; a post after it is refused.
TEST(WorkerPool, EveryJobRunsOnceAndStopFinishesTheQueue) {
  exthost::WorkerPool pool(4);
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < 4; ++p)
    posters.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) pool.post([&ran] { ++ran; });
    });
  for (auto& t : posters) t.join();
  pool.stop();
  EXPECT_EQ(ran.load(), 20000);
  EXPECT_FALSE(pool.post([] {}));
}

}  // namespace
}  // namespace multisoap::test
