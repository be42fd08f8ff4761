// A mutex whose waiters spin for a moment before they sleep, for locks held only for a few
// microseconds by many threads at once.
#pragma once

#include <atomic>

namespace multisoap {

// Lockable (std::lock_guard, std::unique_lock, std::condition_variable_any). A waiter first spins for
// about a section or two, so a short critical section hands the lock over without a sleep and a
// wake-up, each of which costs more than the section itself; past that it sleeps on a futex as any
// mutex does, and spins again when woken. Not recursive, not fair.
class AdaptiveMutex {
 public:
  AdaptiveMutex() = default;
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  bool spinToTake(int taken);

  static constexpr int kFree = 0;
  static constexpr int kLocked = 1;
  static constexpr int kContended = 2;  // locked, and a thread may sleep on it
  std::atomic<int> state_{kFree};
};

}  // namespace multisoap
