// The value in this process's memory, lost with it: the service's default. The GetValue reply is
// written once per SetValue rather than once per GetValue.
#pragma once

#include <mutex>
#include <string>

#include "ValueStore.h"

namespace multisoap::demo {

class MemoryValueStore : public ValueStore {
 public:
  MemoryValueStore();
  std::string getValueReply() override;
  void set(std::string value) override;

 private:
  // Guards value_ and reply_; the only lock on the request path, never held with another.
  std::mutex mutex_;
  std::string value_;  // empty until the first SetValue
  std::string reply_;
};

}  // namespace multisoap::demo
