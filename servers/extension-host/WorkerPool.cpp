#include "servers/extension-host/WorkerPool.h"

#include <utility>

namespace multisoap::exthost {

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
    // A thread that is running a job looks at the queue before it sleeps; only a sleeper needs waking.
    wake = sleeping_ > 0;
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

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what it holds is released before this thread waits again
      lock.lock();
      continue;
    }
    if (stopping_) return;  // and nothing left to run
    ++sleeping_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --sleeping_;
  }
}

}  // namespace multisoap::exthost
