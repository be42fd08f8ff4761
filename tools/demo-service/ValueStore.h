// The service's one stored string, shared by every path and every client, with the GetValue reply
// that carries it: written once per SetValue rather than once per GetValue.
#pragma once

#include <mutex>
#include <string>

namespace multisoap::demo {

class ValueStore {
 public:
  ValueStore();
  std::string get() const;
  std::string getValueReply() const;  // the whole response envelope
  void set(std::string value);

 private:
  // Guards value_ and reply_; the only lock on the request path, never held with another.
  mutable std::mutex mutex_;
  std::string value_;         // empty until the first SetValue
  std::string reply_;
};

}  // namespace multisoap::demo
