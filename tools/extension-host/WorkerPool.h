// A fixed set of threads that run the jobs handed to them in order of arrival. The event loop must
// never wait for an extension, so every call into it runs here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace multisoap::exthost {

class WorkerPool {
 public:
  // whileIdle: a small piece of deferred work that the thread watching the queue does between its
  // looks, so that it is done off the path of any request; false when there was none.
  explicit WorkerPool(std::size_t threads, std::function<bool()> whileIdle = {});
  // stop()
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False once stop() has begun: the job is not run.
  bool post(std::function<void()> job);
  // Runs what is queued to its end, then joins the threads.
  void stop();

 private:
  void work();
  void spinForWork();

  std::mutex mutex_;  // guards jobs_, sleeping_, watchersCalled_ and stopping_; never held while a job runs
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t sleeping_ = 0;
  std::size_t watchersCalled_ = 0;  // threads woken and not yet awake
  bool stopping_ = false;
  // Waking a sleeping thread costs more than a small request; one thread at a time watches the
  // queue for a moment after its job, and a job that it takes needs no wake-up.
  std::atomic<std::size_t> queued_{0};
  std::atomic<int> spinners_{0};
  const std::function<bool()> whileIdle_;
  std::vector<std::thread> threads_;  // last: they start once the rest exists
};

}  // namespace multisoap::exthost
