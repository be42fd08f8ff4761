/*
 * Swaps value and finished reply together under one lock, so readers copy a reply that is
 * complete.
 */
#include "MemoryValueStore.h"

#include <utility>

#include "SoapResponseWriter.h"

namespace multisoap::demo {

// Even before the first set() there is a reply, for the empty value.
MemoryValueStore::MemoryValueStore() : reply_(writeGetValueResponse(value_)) {}

std::string MemoryValueStore::getValueReply() {
  std::lock_guard lock(mutex_);
  return reply_;
}

void MemoryValueStore::set(std::string value) {
  std::string reply = writeGetValueResponse(value);  // outside the lock
  std::lock_guard lock(mutex_);
  value_ = std::move(value);
  reply_ = std::move(reply);
}

}  // namespace multisoap::demo
