/*
 * Checks the registry that maps an interface's GUID to the names used in its SOAP calls. An
 * interface is registered first; lookups then build namespace, action, operation and parameter
 * names from its description unless a setting registered later overrides them. The registry is one
 * object for the whole process, so entries outlive the test that made them and tests must use
 * GUIDs of their own or accept what is already there.
 */
#include "extension/soap/InvokeRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "extension/soap/SoapErrors.h"
#include "app/uIntf.h"

namespace multisoap {
namespace {

TEST(InvokeRegistryTest, MyInterfaceNamesFollowTheDefaultRules) {
  initializeUIntf();
  initializeUIntf();  // start-up may run again; the entry stays as it was
  const InvokeRegistry& registry = InvokeRegistry::instance();
  const std::string guid = IMyInterface::kGuid;
  // The default namespace is "urn:", the unit name, a hyphen and the interface name; the default
  // action adds "#" and the operation name. Operations are addressed by their position in the
  // registered list, here 0 for GetValue and 1 for SetValue.
  EXPECT_EQ(registry.interfaceNamespace(guid), "urn:uIntf-IMyInterface");
  EXPECT_EQ(registry.soapAction(guid, 0), "urn:uIntf-IMyInterface#GetValue");
  EXPECT_EQ(registry.soapAction(guid, 1), "urn:uIntf-IMyInterface#SetValue");
  EXPECT_EQ(registry.externalOperationName(guid, "GetValue"), "GetValue");
  EXPECT_EQ(registry.externalOperationName(guid, "SetValue"), "SetValue");
  EXPECT_EQ(registry.externalParameterName(guid, "SetValue", "aValue"), "aValue");
  EXPECT_EQ(registry.returnPartNames(guid), (std::vector<std::string>{"Result", "Return"}));
  EXPECT_TRUE(registry.invokeOptions(guid).empty());

  // operationCall gathers in one structure what the single lookups above return for an operation.
  const OperationCall setValue = registry.operationCall(guid, 1);
  EXPECT_EQ(setValue.xmlNamespace, "urn:uIntf-IMyInterface");
  EXPECT_EQ(setValue.operation, "SetValue");
  EXPECT_EQ(setValue.soapAction, "urn:uIntf-IMyInterface#SetValue");
  ASSERT_EQ(setValue.parameters.size(), 1u);
  EXPECT_EQ(setValue.parameters[0].name, "aValue");
  EXPECT_FALSE(setValue.hasResult);
  EXPECT_EQ(registry.operationCall(guid, 0).returnPartNames, (std::vector<std::string>{"Result", "Return"}));

  const auto entry = registry.find(guid);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->type.name, "IMyInterface");
  EXPECT_EQ(entry->type.unitName, "uIntf");
  EXPECT_EQ(entry->type.guid, "{5878A373-4F55-4D1D-86B0-B1465DA0BF30}");
  ASSERT_EQ(entry->type.operations.size(), 2u);
  EXPECT_EQ(entry->type.operations[0].name, "GetValue");
  EXPECT_TRUE(entry->type.operations[0].hasResult);
  EXPECT_EQ(entry->type.operations[1].name, "SetValue");
  ASSERT_EQ(entry->type.operations[1].parameters.size(), 1u);
  EXPECT_EQ(entry->type.operations[1].parameters[0].xsdType, "string");
  EXPECT_TRUE(entry->wsdlEncoding.empty() && entry->documentation.empty() && entry->externalName.empty());
}

// Any of the five characters ; , / : and the blank-free pieces between them are handled alike:
// ";;a,,b;" gives a and b, since empty pieces are dropped, but " a " keeps its blanks.
TEST(InvokeRegistryTest, ReturnPartListSplitsAtEachSeparator) {
  struct Case {
    const char* name;
    const char* list;
    std::vector<std::string> parts;
  } cases[] = {
      {"default", "Result;Return", {"Result", "Return"}},
      {"all separators", "a;b,c/d:e", {"a", "b", "c", "d", "e"}},
      {"empty pieces dropped", ";;a,,b;", {"a", "b"}},
      {"blanks kept", " a ;b", {" a ", "b"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitReturnPartNames(c.list), c.parts);
  }
}

// A second contract, with every optional setting, shows the rules that IMyInterface only uses by default.
TEST(InvokeRegistryTest, RegisteredSettingsOverrideTheDefaultsAndMatchWithoutCase) {
  InvokeRegistry& registry = InvokeRegistry::instance();
  static int run = 0;  // the registry is process-wide: every run of this test gets fresh entries
  ++run;
  const std::string guid = "{other-" + std::to_string(run) + "}";
  registry.registerInterface(RemoteInterfaceType{"IOther", "uOther", guid,
                                                 {RemoteOperation{"Read", {}, true},
                                                  RemoteOperation{"Write", {RemoteParameter{"text", "string"}}, false}}});
  EXPECT_EQ(registry.interfaceNamespace(guid), "urn:uOther-IOther");
  // The names are given in another case than they were registered in, "READ" for Read and "TEXT"
  // for text, and must still find their operation and parameter.
  registry.registerExternalOperationName(guid, "READ", "readIt");
  registry.registerExternalParameterName(guid, "write", "TEXT", "body");
  // The external operation name, not the registered one, goes into the default action.
  EXPECT_EQ(registry.soapAction(guid, 0), "urn:uOther-IOther#readIt");
  EXPECT_EQ(registry.externalOperationName(guid, "read"), "readIt");
  // Write has no external name, so its own name is returned.
  EXPECT_EQ(registry.externalOperationName(guid, "Write"), "Write");
  EXPECT_EQ(registry.externalParameterName(guid, "Write", "text"), "body");
  EXPECT_EQ(registry.operationCall(guid, 1).parameters[0].name, "body");
  registry.registerReturnPartNames(guid, "out/value");
  EXPECT_EQ(registry.returnPartNames(guid), (std::vector<std::string>{"out", "value"}));
  // A default action replaces the one built from namespace and operation name, for operations
  // without an action of their own.
  registry.registerDefaultSoapAction(guid, "urn:any");
  EXPECT_EQ(registry.soapAction(guid, 1), "urn:any");
  // The list is matched by position and may be shorter than the operations: operation 0 takes
  // "urn:first", and operation 1, beyond its end, falls back to "urn:any".
  registry.registerAllSoapActions(guid, {"urn:first"});
  EXPECT_EQ(registry.soapAction(guid, 0), "urn:first");
  EXPECT_EQ(registry.soapAction(guid, 1), "urn:any");

  const std::string withNamespace = "{named-" + std::to_string(run) + "}";
  // A namespace passed at registration is used as it stands instead of one built from the unit and
  // interface names.
  registry.registerInterface(RemoteInterfaceType{"INamed", "uNamed", withNamespace, {}}, "urn:given");
  EXPECT_EQ(registry.interfaceNamespace(withNamespace), "urn:given");
}

TEST(InvokeRegistryTest, UnknownInterfaceOrOperationIsAClearError) {
  const InvokeRegistry& registry = InvokeRegistry::instance();
  // find reports an unknown interface with an empty optional, while the name lookups throw.
  EXPECT_FALSE(registry.find("{not-registered}").has_value());
  EXPECT_THROW(registry.interfaceNamespace("{not-registered}"), EInterfaceNotRegistered);
  initializeUIntf();
  // The interface has two operations, so 2 is just past the last index and -1 just below the
  // first; both throw the same exception as an unknown interface.
  EXPECT_THROW(registry.soapAction(IMyInterface::kGuid, 2), EInterfaceNotRegistered);
  EXPECT_THROW(registry.operationCall(IMyInterface::kGuid, -1), EInterfaceNotRegistered);
}

TEST(InvokeRegistryTest, ConcurrentLookupsAndRegistrationsSeeWholeEntries) {
  // Registered before the threads start, because each of them looks this interface up from its
  // first round on.
  initializeUIntf();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value, since the loop changes t while the threads run; the
    // counter is shared and therefore atomic.
    threads.emplace_back([t, &wrong] {
      InvokeRegistry& registry = InvokeRegistry::instance();
      for (int i = 0; i < 500; ++i) {
        // Each GUID is new, so the eight threads add 4000 entries while the others are reading.
        registry.registerInterface(RemoteInterfaceType{"IMany", "uMany" + std::to_string(t),
                                                       "{many-" + std::to_string(t) + "-" + std::to_string(i) + "}",
                                                       {RemoteOperation{"Op", {}, false}}});
        if (registry.soapAction(IMyInterface::kGuid, 1) != "urn:uIntf-IMyInterface#SetValue") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(InvokeRegistry::instance().interfaceNamespace("{many-3-499}"), "urn:uMany3-IMany");
}

}  // namespace
}  // namespace multisoap
