#include "tools/extension-host/WorkerPool.h"

#include <chrono>

namespace multisoap::exthost {
namespace {

constexpr auto kSpin = std::chrono::microseconds(100);

}  // namespace

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::post(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    queued_.fetch_add(1);
    // A spinner re-checks the queue under the lock before it sleeps, so it cannot miss this job.
    wake = sleeping_ > 0 && spinners_.load() == 0;
  }
  if (wake) wake_.notify_one();
  return true;
}

void WorkerPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

void WorkerPool::spinForWork() {
  int none = 0;
  if (!spinners_.compare_exchange_strong(none, 1)) return;
  const auto until = std::chrono::steady_clock::now() + kSpin;
  // The clock is read now and then only: read on every turn, it was most of the spinner's time.
  for (unsigned turn = 1; queued_.load(std::memory_order_relaxed) == 0; ++turn) {
    if (turn % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  spinners_.store(0);
}

void WorkerPool::work() {
  while (true) {
    spinForWork();
    std::unique_lock lock(mutex_);
    ++sleeping_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --sleeping_;
    if (jobs_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_.fetch_sub(1);
    lock.unlock();
    job();
  }
}

}  // namespace multisoap::exthost
