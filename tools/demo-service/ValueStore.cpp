#include "ValueStore.h"

#include <utility>

namespace multisoap::demo {

std::string ValueStore::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void ValueStore::set(std::string value) {
  std::lock_guard lock(mutex_);
  value_ = std::move(value);
}

}  // namespace multisoap::demo
