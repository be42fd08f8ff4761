/*
 * Keeps the value and its rendered reply in step: set() replaces both under one lock, so readers
 * copy a finished reply.
 */
#include "ValueStore.h"

#include <utility>

#include "SoapResponseWriter.h"

namespace multisoap::demo {

// value_ is declared before reply_, so it already exists, empty, when the first reply is rendered.
ValueStore::ValueStore() : reply_(writeGetValueResponse(value_)) {}

std::string ValueStore::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

std::string ValueStore::getValueReply() const {
  std::lock_guard lock(mutex_);
  return reply_;
}

void ValueStore::set(std::string value) {
  std::string reply = writeGetValueResponse(value);  // outside the lock
  std::lock_guard lock(mutex_);
  value_ = std::move(value);
  reply_ = std::move(reply);
}

}  // namespace multisoap::demo
