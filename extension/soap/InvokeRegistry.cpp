/*
 * Stores the names and settings of each remote interface under its GUID and answers lookups with
 * copies made under one mutex. registerInterface has to come first for a GUID, as the other
 * registrations look the entry up and throw when there is none. Where nothing was registered,
 * lookups fall back to the declared name or a derived default. The mutex is not recursive, so code
 * that holds it calls entry and the Locked functions, not the public lookups that lock again.
 */
#include "extension/soap/InvokeRegistry.h"

#include "extension/soap/SoapErrors.h"
#include "text/AsciiCase.h"

namespace multisoap {

namespace {

constexpr std::string_view kDefaultReturnPartNames = "Result;Return";

// The first match wins, and registrations append without replacing, so a second external name for
// the same key has no effect. The pointer leads into the entry's vector and may be used only while
// the lock is held.
const std::string* findName(const std::vector<std::pair<std::string, std::string>>& names, std::string_view key) {
  for (const auto& [declared, external] : names) {
    if (equalsIgnoringCase(declared, key)) return &external;
  }
  return nullptr;
}

}  // namespace

// Pieces are not trimmed: "Result; Return" gives "Result" and " Return", while ";a//b" gives just
// "a" and "b".
std::vector<std::string> splitReturnPartNames(std::string_view names) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : names) {
    if (c == ';' || c == ',' || c == '/' || c == ':') {
      if (!current.empty()) parts.push_back(std::move(current));
      // A moved-from string has no specified content, so it is emptied before the next piece.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

InvokeRegistry& InvokeRegistry::instance() {
  static InvokeRegistry registry;
  return registry;
}

void InvokeRegistry::registerInterface(RemoteInterfaceType type, std::string xmlNamespace, std::string wsdlEncoding,
                                       std::string documentation, std::string externalName) {
  std::lock_guard lock(mutex_);
  // The first registration stays whole; nothing of the later one is merged in.
  if (entries_.count(type.guid) != 0) return;
  Entry e;
  // Without a namespace of its own an interface lives under "urn:" unit "-" interface.
  e.data.xmlNamespace = xmlNamespace.empty() ? "urn:" + type.unitName + "-" + type.name : std::move(xmlNamespace);
  e.data.wsdlEncoding = std::move(wsdlEncoding);
  e.data.documentation = std::move(documentation);
  e.data.externalName = std::move(externalName);
  // The GUID is both the key and part of the stored data, so it is copied before type is moved.
  // The default namespace above reads type too, which is why the move comes after both.
  std::string guid = type.guid;
  e.data.type = std::move(type);
  entries_.emplace(std::move(guid), std::move(e));
}

// GUIDs are compared byte for byte, letter case included, unlike operation and parameter names.
// The reference is to guarded data, so it must not be used after the lock is released.
InvokeRegistry::Entry& InvokeRegistry::entry(std::string_view guid) {
  auto it = entries_.find(guid);
  if (it == entries_.end()) throw EInterfaceNotRegistered("", guid);
  return it->second;
}

const InvokeRegistry::Entry& InvokeRegistry::entry(std::string_view guid) const {
  auto it = entries_.find(guid);
  if (it == entries_.end()) throw EInterfaceNotRegistered("", guid);
  return it->second;
}

void InvokeRegistry::registerDefaultSoapAction(std::string_view guid, std::string soapAction) {
  std::lock_guard lock(mutex_);
  entry(guid).defaultSoapAction = std::move(soapAction);
}

void InvokeRegistry::registerAllSoapActions(std::string_view guid, std::vector<std::string> soapActions) {
  std::lock_guard lock(mutex_);
  entry(guid).soapActions = std::move(soapActions);
}

void InvokeRegistry::registerExternalOperationName(std::string_view guid, std::string_view operation,
                                                   std::string externalName) {
  std::lock_guard lock(mutex_);
  entry(guid).operationNames.emplace_back(std::string(operation), std::move(externalName));
}

void InvokeRegistry::registerExternalParameterName(std::string_view guid, std::string_view operation,
                                                   std::string_view parameter, std::string externalName) {
  std::lock_guard lock(mutex_);
  // externalParameterNameLocked builds the same joined key; the two forms must stay in step.
  std::string key = std::string(operation) + "." + std::string(parameter);
  entry(guid).parameterNames.emplace_back(std::move(key), std::move(externalName));
}

void InvokeRegistry::registerReturnPartNames(std::string_view guid, std::string names) {
  std::lock_guard lock(mutex_);
  entry(guid).returnPartNames = std::move(names);
}

void InvokeRegistry::registerInvokeOptions(std::string_view guid, std::vector<InvokeOption> options) {
  std::lock_guard lock(mutex_);
  entry(guid).data.invokeOptions = std::move(options);
}

bool InvokeRegistry::isRegistered(std::string_view guid) const {
  std::lock_guard lock(mutex_);
  return entries_.find(guid) != entries_.end();
}

// An unknown GUID is an ordinary answer here, not an exception.
std::optional<RegisteredInterface> InvokeRegistry::find(std::string_view guid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(guid);
  if (it == entries_.end()) return std::nullopt;
  return it->second.data;
}

std::string InvokeRegistry::interfaceNamespace(std::string_view guid) const {
  std::lock_guard lock(mutex_);
  return entry(guid).data.xmlNamespace;
}

std::string InvokeRegistry::externalOperationNameLocked(const Entry& e, std::string_view operation) const {
  const std::string* external = findName(e.operationNames, operation);
  return external != nullptr ? *external : std::string(operation);
}

// Takes the operation's own action if the registered list reaches that far, then the interface's
// default, then namespace, "#" and external name. With three operations, two listed actions and no
// default, index 2 in namespace "urn:U-I" gives "urn:U-I#" and the operation's name. An empty
// action in the list is returned as it is.
std::string InvokeRegistry::soapActionLocked(const Entry& e, int operationIndex) const {
  const auto& operations = e.data.type.operations;
  // The range is that of the declared operations, so an index past them throws even if the action
  // list is longer.
  if (operationIndex < 0 || static_cast<std::size_t>(operationIndex) >= operations.size()) {
    throw EInterfaceNotRegistered(e.data.type.name + " operation " + std::to_string(operationIndex), e.data.type.guid);
  }
  if (static_cast<std::size_t>(operationIndex) < e.soapActions.size()) return e.soapActions[operationIndex];
  if (!e.defaultSoapAction.empty()) return e.defaultSoapAction;
  return e.data.xmlNamespace + "#" + externalOperationNameLocked(e, operations[operationIndex].name);
}

std::string InvokeRegistry::soapAction(std::string_view guid, int operationIndex) const {
  std::lock_guard lock(mutex_);
  return soapActionLocked(entry(guid), operationIndex);
}

std::string InvokeRegistry::externalOperationName(std::string_view guid, std::string_view operation) const {
  std::lock_guard lock(mutex_);
  return externalOperationNameLocked(entry(guid), operation);
}

// operation is the declared name, since the keys were stored under it; an external name would find
// nothing.
std::string InvokeRegistry::externalParameterNameLocked(const Entry& e, std::string_view operation,
                                                        std::string_view parameter) const {
  std::string key = std::string(operation) + "." + std::string(parameter);
  const std::string* external = findName(e.parameterNames, key);
  return external != nullptr ? *external : std::string(parameter);
}

std::string InvokeRegistry::externalParameterName(std::string_view guid, std::string_view operation,
                                                  std::string_view parameter) const {
  std::lock_guard lock(mutex_);
  return externalParameterNameLocked(entry(guid), operation, parameter);
}

std::vector<std::string> InvokeRegistry::returnPartNames(std::string_view guid) const {
  std::string names;
  {
    // The lock covers just the copy; splitting works on the local string.
    std::lock_guard lock(mutex_);
    names = entry(guid).returnPartNames;
  }
  // An empty setting means the default names. One made of separators alone is not empty and gives
  // an empty list.
  return splitReturnPartNames(names.empty() ? kDefaultReturnPartNames : std::string_view(names));
}

std::vector<InvokeOption> InvokeRegistry::invokeOptions(std::string_view guid) const {
  std::lock_guard lock(mutex_);
  return entry(guid).data.invokeOptions;
}

// Reads all it needs under one lock, so no registration can fall between the SOAPAction and the
// names that go with it.
OperationCall InvokeRegistry::operationCall(std::string_view guid, int operationIndex) const {
  OperationCall call;
  std::string returnPartList;
  {
    std::lock_guard lock(mutex_);
    const Entry& e = entry(guid);
    call.soapAction = soapActionLocked(e, operationIndex);  // also checks the index
    const RemoteOperation& operation = e.data.type.operations[operationIndex];
    call.xmlNamespace = e.data.xmlNamespace;
    call.operation = externalOperationNameLocked(e, operation.name);
    call.hasResult = operation.hasResult;
    for (const RemoteParameter& parameter : operation.parameters) {
      // The parameter is looked up by operation.name, not by the external name already placed in
      // call.operation.
      call.parameters.push_back(
          RemoteParameter{externalParameterNameLocked(e, operation.name, parameter.name), parameter.xsdType});
    }
    returnPartList = e.returnPartNames;
  }
  call.returnPartNames =
      splitReturnPartNames(returnPartList.empty() ? kDefaultReturnPartNames : std::string_view(returnPartList));
  return call;
}

}  // namespace multisoap
