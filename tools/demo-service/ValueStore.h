// The service's one stored string, shared by every path and every client.
#pragma once

#include <mutex>
#include <string>

namespace multisoap::demo {

class ValueStore {
 public:
  std::string get() const;
  void set(std::string value);

 private:
  mutable std::mutex mutex_;  // guards value_; the only lock of the service
  std::string value_;         // empty until the first SetValue
};

}  // namespace multisoap::demo
