/*
 * Collects response references under a mutex and drops them outside it. count_ mirrors the list's
 * size, so releaseOne() and releaseSome() can turn back without locking.
 */
#include "tools/extension-host/SpentResponses.h"

#include <utility>

namespace multisoap::exthost {

SpentResponses::~SpentResponses() { release(); }

void SpentResponses::add(MHD_Response* response) {
  if (response == nullptr) return;
  std::lock_guard lock(mutex_);
  pending_.push_back(response);
  count_.store(pending_.size(), std::memory_order_relaxed);
}

bool SpentResponses::releaseOne() {
  if (count_.load(std::memory_order_relaxed) == 0) return false;
  MHD_Response* response = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Another thread may have emptied the list since the unlocked look at count_.
    if (pending_.empty()) return false;
    response = pending_.back();
    pending_.pop_back();
    count_.store(pending_.size(), std::memory_order_relaxed);
  }
  MHD_destroy_response(response);
  return true;
}

void SpentResponses::releaseSome() {
  if (count_.load(std::memory_order_relaxed) >= kBatch) release();
}

void SpentResponses::release() {
  // Swapped out, so the event threads refill a list that keeps its room.
  thread_local std::vector<MHD_Response*> spent;
  {
    std::lock_guard lock(mutex_);
    spent.swap(pending_);
    count_.store(0, std::memory_order_relaxed);
  }
  for (MHD_Response* response : spent) MHD_destroy_response(response);
  // Keeps the capacity for the next swap; pointers left here would return to pending_ and be
  // destroyed twice.
  spent.clear();
}

}  // namespace multisoap::exthost
