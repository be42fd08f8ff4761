#include "tools/extension-host/WorkerPool.h"

#include <chrono>
#include <utility>

namespace multisoap::exthost {
namespace {

constexpr auto kSpin = std::chrono::microseconds(100);

}  // namespace

WorkerPool::WorkerPool(std::size_t threads, std::function<bool()> whileIdle) : whileIdle_(std::move(whileIdle)) {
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
    // A spinner re-checks the queue under the lock before it sleeps, so it cannot miss this job. A
    // thread woken already and not yet running takes it, or wakes another for it (see work()): waking
    // costs the poster, an event thread, more than the rest of its hand-off, so it wakes one at a time.
    wake = sleeping_ > watchersCalled_ && spinners_.load() == 0 && watchersCalled_ == 0;
    if (wake) ++watchersCalled_;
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
  bool idleWork = static_cast<bool>(whileIdle_);
  for (unsigned turn = 1; queued_.load(std::memory_order_relaxed) == 0; ++turn) {
    if (idleWork && (idleWork = whileIdle_())) {  // until there is none left in this watch
      if (std::chrono::steady_clock::now() >= until) break;
      continue;
    }
    if (turn % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  spinners_.store(0);
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.fetch_sub(1);
      // Jobs left behind that no woken thread will take get one more thread, so that none waits
      // for a long call to end.
      const bool wakeAnother = jobs_.size() > watchersCalled_ && sleeping_ > watchersCalled_;
      if (wakeAnother) ++watchersCalled_;
      lock.unlock();
      if (wakeAnother) wake_.notify_one();
      job();
      job = nullptr;  // what it holds is released before this thread waits again
    } else {
      if (stopping_) return;  // and nothing left to run
      lock.unlock();
    }
    spinForWork();
    lock.lock();
    if (!jobs_.empty() || stopping_) continue;
    ++sleeping_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty() || watchersCalled_ > 0; });
    --sleeping_;
    if (watchersCalled_ > 0) --watchersCalled_;
  }
}

}  // namespace multisoap::exthost
