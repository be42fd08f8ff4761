// Counts the calls that are inside the extension's entry points, so that unloading can close the
// entry and wait for the calls still inside before it frees what they use. Atomics only: the gate
// has no destructor, so it stays usable by a call that outlives the wait, whenever statics go.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

namespace multisoap {

class EntryGate {
 public:
  constexpr EntryGate() = default;

  // False once the gate is closed: the call must not touch the runtime.
  bool enter() noexcept;
  void leave() noexcept;

  // Closes the gate and waits up to `wait` for the calls inside to leave; true when none is left.
  bool closeAndDrain(std::chrono::milliseconds wait) noexcept;

  std::size_t inside() const noexcept { return inside_.load(); }

 private:
  // Both sequentially consistent: a call that enters after the close sees it, or the close sees the call.
  std::atomic<std::size_t> inside_{0};
  std::atomic<bool> closed_{false};
};

// While alive, one call inside the gate (or none, when the gate was closed).
class EntryPass {
 public:
  explicit EntryPass(EntryGate& gate) noexcept : gate_(gate), admitted_(gate.enter()) {}
  ~EntryPass() {
    if (admitted_) gate_.leave();
  }
  EntryPass(const EntryPass&) = delete;
  EntryPass& operator=(const EntryPass&) = delete;
  bool admitted() const noexcept { return admitted_; }

 private:
  EntryGate& gate_;
  const bool admitted_;
};

}  // namespace multisoap
