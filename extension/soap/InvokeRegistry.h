// The process-wide invocation registry: what the SOAP exchange needs to know of each remote interface.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace multisoap {

// The type description of an interface, as its unit declares it.
struct RemoteParameter {
  std::string name;
  std::string xsdType;  // schema type name, e.g. "string"
};

struct RemoteOperation {
  std::string name;
  std::vector<RemoteParameter> parameters;  // in declaration order
  bool hasResult = false;
};

struct RemoteInterfaceType {
  std::string name;
  std::string unitName;
  std::string guid;
  std::vector<RemoteOperation> operations;  // numbered from 0 in declaration order
};

enum class InvokeOption { soDocument, soLiteralParams };

// Copies of the registry's data, so that callers hold no lock.
struct RegisteredInterface {
  RemoteInterfaceType type;
  std::string xmlNamespace;
  std::string wsdlEncoding;
  std::string documentation;
  std::string externalName;
  std::vector<InvokeOption> invokeOptions;
};

// Everything one call of an operation takes from the registry, in one lookup.
struct OperationCall {
  std::string xmlNamespace;
  std::string operation;                  // external name
  std::string soapAction;
  std::vector<RemoteParameter> parameters;  // external names, declaration order
  bool hasResult = false;
  std::vector<std::string> returnPartNames;
};

class InvokeRegistry {
 public:
  static InvokeRegistry& instance();

  // Registers an interface; empty optional settings take the defaults. Registering the same GUID
  // again leaves the first entry in force, so a unit's start-up may run more than once.
  void registerInterface(RemoteInterfaceType type, std::string xmlNamespace = "", std::string wsdlEncoding = "",
                         std::string documentation = "", std::string externalName = "");
  void registerDefaultSoapAction(std::string_view guid, std::string soapAction);
  // One SOAPAction per operation, in declaration order.
  void registerAllSoapActions(std::string_view guid, std::vector<std::string> soapActions);
  void registerExternalOperationName(std::string_view guid, std::string_view operation, std::string externalName);
  void registerExternalParameterName(std::string_view guid, std::string_view operation, std::string_view parameter,
                                     std::string externalName);
  void registerReturnPartNames(std::string_view guid, std::string names);
  void registerInvokeOptions(std::string_view guid, std::vector<InvokeOption> options);

  bool isRegistered(std::string_view guid) const;
  std::optional<RegisteredInterface> find(std::string_view guid) const;
  // The lookups below throw EInterfaceNotRegistered for an unknown GUID.
  std::string interfaceNamespace(std::string_view guid) const;
  std::string soapAction(std::string_view guid, int operationIndex) const;
  std::string externalOperationName(std::string_view guid, std::string_view operation) const;
  std::string externalParameterName(std::string_view guid, std::string_view operation,
                                    std::string_view parameter) const;
  std::vector<std::string> returnPartNames(std::string_view guid) const;
  std::vector<InvokeOption> invokeOptions(std::string_view guid) const;
  OperationCall operationCall(std::string_view guid, int operationIndex) const;

 private:
  struct Entry {
    RegisteredInterface data;
    std::string defaultSoapAction;
    std::vector<std::string> soapActions;
    std::vector<std::pair<std::string, std::string>> operationNames;  // declared -> external
    std::vector<std::pair<std::string, std::string>> parameterNames;  // "operation.parameter" -> external
    std::string returnPartNames;
  };

  const Entry& entry(std::string_view guid) const;  // caller holds mutex_
  Entry& entry(std::string_view guid);
  std::string externalOperationNameLocked(const Entry& e, std::string_view operation) const;
  std::string externalParameterNameLocked(const Entry& e, std::string_view operation, std::string_view parameter) const;
  std::string soapActionLocked(const Entry& e, int operationIndex) const;

  mutable std::mutex mutex_;  // guards entries_; held for one registration or lookup, no other lock inside
  std::map<std::string, Entry, std::less<>> entries_;  // by GUID
};

// The return part list split at any of ";", ",", "/", ":"; empty pieces are dropped.
std::vector<std::string> splitReturnPartNames(std::string_view names);

}  // namespace multisoap
