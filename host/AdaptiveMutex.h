// A mutex whose waiters spin for a moment before they sleep, for locks held only for a few
// microseconds by many threads at once.
#pragma once

#include <pthread.h>

namespace multisoap {

// Lockable (std::lock_guard, std::unique_lock, std::condition_variable_any). A waiter first spins a
// bounded number of turns, so a short critical section hands the lock over without a sleep and a
// wake-up, each of which costs more than the section itself; past that it sleeps as on any mutex.
class AdaptiveMutex {
 public:
  AdaptiveMutex();
  ~AdaptiveMutex();
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace multisoap
