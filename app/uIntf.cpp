#include "app/uIntf.h"

#include "extension/soap/InvokeRegistry.h"

namespace multisoap {

void initializeUIntf() {
  // Only the type description: every wire name follows from the registry's defaults.
  RemoteInterfaceType type;
  type.name = IMyInterface::kName;
  type.unitName = IMyInterface::kUnitName;
  type.guid = IMyInterface::kGuid;
  type.operations = {
      RemoteOperation{"GetValue", {}, true},
      RemoteOperation{"SetValue", {RemoteParameter{"aValue", "string"}}, false},
  };
  InvokeRegistry::instance().registerInterface(std::move(type));
}

}  // namespace multisoap
