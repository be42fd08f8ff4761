#include "extension/soap/SoapClient.h"

#include <vector>

#include "extension/soap/EndpointUrl.h"
#include "extension/soap/HttpTransport.h"
#include "extension/soap/InvokeRegistry.h"
#include "extension/soap/SoapConverter.h"
#include "extension/soap/SoapErrors.h"
#include "extension/soap/SoapRuntime.h"

namespace multisoap {

namespace {

// Stored with the component; never called, since every action sets its own URL first.
constexpr std::string_view kDesignTimeUrl = "http://soap-endpoint.invalid/soap/location1/IMyInterface";
// Taken apart once: every page of every session starts with it, under the session list lock. At
// namespace scope, so that it is made while the library loads and outlives its unloading.
const EndpointUrl designTimeUrl = parseEndpointUrl(kDesignTimeUrl);

// What a call needs; shared with the interface view so that a view held too long cannot dangle.
struct ClientCore {
  THttpTransport transport;
  TSoapConverter converter;
};

// One exchange: request document, SOAPAction, send and receive, decode.
std::string invoke(ClientCore& core, std::string_view guid, int operationIndex,
                   const std::vector<std::string_view>& values) {
  const OperationCall names = InvokeRegistry::instance().operationCall(guid, operationIndex);
  SoapCall call{names.xmlNamespace, names.operation, {}};
  call.arguments.reserve(names.parameters.size());
  for (std::size_t i = 0; i < names.parameters.size(); ++i) {
    call.arguments.push_back(SoapArgument{names.parameters[i].name, names.parameters[i].xsdType,
                                          i < values.size() ? values[i] : std::string_view()});
  }
  const std::string request = core.converter.buildRequest(call);
  core.transport.setSoapAction(names.soapAction);
  const HttpReply reply = core.transport.execute(request);
  return core.converter.decodeResponse(reply.body, names.hasResult, names.returnPartNames);
}

class MyInterfaceView final : public IMyInterface {
 public:
  explicit MyInterfaceView(std::shared_ptr<ClientCore> core) : core_(std::move(core)) {}

  std::string GetValue() override { return invoke(*core_, kGuid, 0, {}); }
  void SetValue(const std::string& aValue) override { invoke(*core_, kGuid, 1, {aValue}); }

 private:
  std::shared_ptr<ClientCore> core_;
};

}  // namespace

struct TSoapClient::Impl {
  std::shared_ptr<ClientCore> core = std::make_shared<ClientCore>();
  std::shared_ptr<IMyInterface> myInterface;  // bound on first use
};

TSoapClient::TSoapClient() : impl_(std::make_unique<Impl>()) {
  initializeSoapRuntime();
  impl_->core->transport.setEndpoint(designTimeUrl);
}

TSoapClient::~TSoapClient() {
  // The transport session ends with the component, even if a view is still held somewhere.
  impl_->core->transport.closeSession();
}

void TSoapClient::setURL(std::string_view url) { impl_->core->transport.setURL(url); }

const std::string& TSoapClient::URL() const { return impl_->core->transport.URL(); }

std::shared_ptr<IMyInterface> TSoapClient::asIMyInterface() {
  if (!InvokeRegistry::instance().isRegistered(IMyInterface::kGuid)) {
    throw EInterfaceNotRegistered(IMyInterface::kName, IMyInterface::kGuid);
  }
  // The interface registers no invoke options: messages are RPC style with SOAP encoding.
  TSoapConverter& converter = impl_->core->converter;
  converter.Options.exclude(TSOAPConvertOption::soDocument);
  converter.Options.exclude(TSOAPConvertOption::soLiteralParams);
  if (!impl_->myInterface) impl_->myInterface = std::make_shared<MyInterfaceView>(impl_->core);
  return impl_->myInterface;
}

THttpTransport& TSoapClient::Transport() { return impl_->core->transport; }

TSoapConverter& TSoapClient::Converter() { return impl_->core->converter; }

}  // namespace multisoap
