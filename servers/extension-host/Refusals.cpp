/*
 * Keeps two counts per kind: a running total for the metrics, and the number not yet logged.
 * count() writes a line itself when the kind's last one is old enough; otherwise the number waits
 * for the next count(), flushDue() or flushAll().
 */
#include "servers/extension-host/Refusals.h"

#include <cstdio>

#include "servers/extension-host/ExtensionHostErrors.h"

namespace multisoap::exthost {

void RefusalLog::count(RefusalKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // Atomic and outside the lock, so total() never waits for a line being written.
  totals_[index].fetch_add(1, std::memory_order_relaxed);
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  ++unlogged_[index];
  // After a line at 0 s, refusals at 0.2 s and 0.5 s only add up; a flushDue() at 1 s then writes
  // one line for both.
  if (now - lastLogged_[index] >= std::chrono::seconds(1)) writeLocked(index, now);
}

void RefusalLog::flushDue() {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  for (std::size_t index = 0; index < kKinds; ++index)
    if (unlogged_[index] > 0 && now - lastLogged_[index] >= std::chrono::seconds(1)) writeLocked(index, now);
}

void RefusalLog::flushAll() {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  for (std::size_t index = 0; index < kKinds; ++index)
    if (unlogged_[index] > 0) writeLocked(index, now);
}

std::uint64_t RefusalLog::total(RefusalKind kind) const {
  return totals_[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
}

// The caller holds mutex_. index is the enum's own value, so kKinds must grow with RefusalKind.
void RefusalLog::writeLocked(std::size_t index, Clock::time_point now) {
  const std::string line = refusalsNote(static_cast<RefusalKind>(index), unlogged_[index]);
  std::fprintf(stderr, "extension-host: %s\n", line.c_str());
  unlogged_[index] = 0;
  lastLogged_[index] = now;
}

}  // namespace multisoap::exthost
