// Requests to a running demo-service and a reading of its replies, for the demo-service tests.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/HttpClient.h"

namespace multisoap::test {

inline const std::array<std::string, 3> kDemoServicePaths = {
    "/demos/soap/location1/IMyInterface",
    "/demos/soap/location2/subdir1/IMyInterface",
    "/demos/soap/some/other/url/IMyInterface",
};

inline constexpr char kEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";

std::string escapeXml(const std::string& text);

// The bytes our own client sends: RPC/encoded, "NS1" prefix, no whitespace, no encoding declaration.
std::string ourGetValueRequest();
std::string ourSetValueRequest(const std::string& value);  // value is escaped here

// POSTs body with our client's headers (quoted SOAPAction, Content-Type text/xml, its User-Agent)
// unless headers are given.
HttpResponse soapPost(int port, const std::string& path, const std::string& body,
                      std::optional<std::vector<std::string>> headers = std::nullopt);

// Convenience round trips in our client's shape; they fail the test on anything but status 200.
void setValue(int port, const std::string& path, const std::string& value);
std::string getValue(int port, const std::string& path);

// What a SOAP client reads from a reply.
struct SoapReply {
  bool wellFormed = false;
  std::string responseName;       // local name of the Body's first element
  std::string responseNamespace;
  int resultCount = 0;            // element children of the response element
  std::string resultName;
  std::string resultType;         // xsi:type of the result
  std::string result;             // its text
  std::string faultCode;
  std::string faultString;
};
SoapReply readSoapReply(const std::string& xml);

}  // namespace multisoap::test
