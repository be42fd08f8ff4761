#include "host/AdaptiveMutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace multisoap {
namespace {

// A waiter spins this long before it sleeps, and again each time it is woken. Short: most waits
// end within a section or two (a session start holds the lock for about 10 microseconds), and the
// waiters' spinning takes the processors that the lock's holder and everyone else need. Longer
// spins (40 microseconds) made the slow tail of session starts longer, not shorter.
constexpr auto kSpin = std::chrono::microseconds(10);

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

// Spins on reads for kSpin, so that waiters do not take the cache line from the holder; the clock is
// read only every so often. Takes the lock as taken (a sleeper may be left behind it: kContended).
bool AdaptiveMutex::spinToTake(int taken) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned turn = 1;; ++turn) {
    if (state_.load(std::memory_order_relaxed) == kFree) {
      int expected = kFree;
      if (state_.compare_exchange_weak(expected, taken, std::memory_order_acquire)) return true;
    }
    if (turn % 32 == 0 && std::chrono::steady_clock::now() >= until) return false;
    pause();
  }
}

void AdaptiveMutex::lock() {
  int expected = kFree;
  if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire)) return;
  if (spinToTake(kLocked)) return;
  // Sleep; whoever unlocks a lock marked contended wakes one sleeper. A woken sleeper spins again
  // before it sleeps once more: straight back to sleep, it lost nearly every time to the spinning
  // newcomers, and a few starts waited milliseconds.
  while (state_.exchange(kContended, std::memory_order_acquire) != kFree) {
    futexWait(state_, kContended);
    if (spinToTake(kContended)) return;
  }
}

bool AdaptiveMutex::try_lock() {
  int expected = kFree;
  return state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire);
}

void AdaptiveMutex::unlock() {
  if (state_.exchange(kFree, std::memory_order_release) == kContended) futexWakeOne(state_);
}

}  // namespace multisoap
