// The contract of the remote service.
#pragma once

#include <string>

namespace multisoap {

// The runtime's base of remotely callable interfaces.
class IRemoteCallable {
 public:
  virtual ~IRemoteCallable() = default;
};

class IMyInterface : public IRemoteCallable {
 public:
  static constexpr const char* kGuid = "{5878A373-4F55-4D1D-86B0-B1465DA0BF30}";
  static constexpr const char* kName = "IMyInterface";
  static constexpr const char* kUnitName = "uIntf";

  virtual std::string GetValue() = 0;
  virtual void SetValue(const std::string& aValue) = 0;
};

// The unit's start-up registration: enters IMyInterface into the invocation registry.
void initializeUIntf();

}  // namespace multisoap
