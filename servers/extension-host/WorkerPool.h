// A fixed set of threads that run the jobs handed to them in order of arrival. The event loop must
// never wait for an extension, so every call into it runs here. A thread with nothing to do sleeps:
// on a machine of two cores, a thread that watches for work takes the core the work needs.
#pragma once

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
  explicit WorkerPool(std::size_t threads);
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

  std::mutex mutex_;  // guards jobs_, sleeping_ and stopping_; never held while a job runs
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t sleeping_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they start once the rest exists
};

}  // namespace multisoap::exthost
