#include "extension/web/EntryGate.h"

#include <thread>

namespace multisoap {

bool EntryGate::enter() noexcept {
  inside_.fetch_add(1);
  if (!closed_.load()) return true;
  inside_.fetch_sub(1);
  return false;
}

void EntryGate::leave() noexcept { inside_.fetch_sub(1); }

bool EntryGate::closeAndDrain(std::chrono::milliseconds wait) noexcept {
  closed_.store(true);
  // Unloading is rare and a call inside usually ends within milliseconds, so a short poll is
  // enough and keeps the gate free of anything with a destructor.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (inside_.load() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace multisoap
