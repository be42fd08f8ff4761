// Where the service keeps its one string: in its own memory, or in a store that several instances
// share. GetValue's reply carries the value; a SetValue returns once the value is kept.
#pragma once

#include <string>

namespace multisoap::demo {

class ValueStore {
 public:
  virtual ~ValueStore() = default;
  // The whole GetValue response envelope with the current value. Throws SoapFault when the value
  // cannot be read.
  virtual std::string getValueReply() = 0;
  // Returns once the value is kept; throws SoapFault when it is not.
  virtual void set(std::string value) = 0;
};

}  // namespace multisoap::demo
