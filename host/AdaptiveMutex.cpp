#include "host/AdaptiveMutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace multisoap {
namespace {

// About as long as the longest section held under this lock (a session start): a waiter that spins
// this long gets the lock without sleeping in nearly every case, and a sleep and a wake-up on a
// virtual machine cost tens of microseconds each.
constexpr auto kSpin = std::chrono::microseconds(40);

void futexWait(std::atomic<int>& word, int expected) {
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeOne(std::atomic<int>& word) {
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void AdaptiveMutex::lock() {
  int expected = kFree;
  if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire)) return;
  // Spin on reads, so that waiters do not take the cache line from the holder; the clock is read
  // only every so often.
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned turn = 1;; ++turn) {
    if (state_.load(std::memory_order_relaxed) == kFree) {
      expected = kFree;
      if (state_.compare_exchange_weak(expected, kLocked, std::memory_order_acquire)) return;
    }
    if (turn % 32 == 0 && std::chrono::steady_clock::now() >= until) break;
    pause();
  }
  // Sleep; whoever unlocks a lock marked contended wakes one sleeper.
  while (state_.exchange(kContended, std::memory_order_acquire) != kFree) futexWait(state_, kContended);
}

bool AdaptiveMutex::try_lock() {
  int expected = kFree;
  return state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire);
}

void AdaptiveMutex::unlock() {
  if (state_.exchange(kFree, std::memory_order_release) == kContended) futexWakeOne(state_);
}

}  // namespace multisoap
