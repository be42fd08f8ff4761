/*
 * Reads the request into a SoapCall, runs it against the store and wraps the outcome as an
 * HttpReply. Failures travel as exceptions as far as call(), which turns them into Fault
 * envelopes.
 */
#include "MyInterfaceService.h"

#include <exception>

#include "DemoErrors.h"
#include "MemoryValueStore.h"
#include "ServicePage.h"
#include "SoapRequestReader.h"
#include "SoapResponseWriter.h"
#include "WsdlDocument.h"

namespace multisoap::demo {
namespace {

HttpReply faultReply(const SoapFault& fault) {
  return {500, kXmlContentType, writeFault(fault.code(), fault.what()), {}};
}

}  // namespace

MyInterfaceService::MyInterfaceService(std::unique_ptr<ValueStore> store)
    : value_(store ? std::move(store) : std::make_unique<MemoryValueStore>()) {}

// SoapFault is caught first to keep its own code; any other std::exception becomes an internal
// fault carrying its message. Either way the status is 500.
HttpReply MyInterfaceService::call(const std::string& requestBody) {
  try {
    SoapCall soapCall = readSoapCall(requestBody);
    switch (soapCall.operation) {
      case Operation::GetValue:
        return {200, kXmlContentType, value_->getValueReply(), {}};
      case Operation::SetValue: {
        static const std::string setValueReply = writeSetValueResponse();  // the same for every call
        value_->set(std::move(soapCall.value));
        return {200, kXmlContentType, setValueReply, {}};
      }
    }
    // Reached only by an operation that no case above returns for; the handler just below answers
    // it.
    throw SoapFault::internal("unhandled operation");
  } catch (const SoapFault& fault) {
    return faultReply(fault);
  } catch (const std::exception& error) {
    return faultReply(SoapFault::internal(error.what()));
  }
}

HttpReply MyInterfaceService::describe(const std::string& path) const {
  return {200, kHtmlContentType, renderServicePage(path), {}};
}

HttpReply MyInterfaceService::wsdl(const std::string& address) const {
  return {200, kXmlContentType, renderWsdl(address), {}};
}

}  // namespace multisoap::demo
