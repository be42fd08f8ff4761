// libFuzzer target: an endpoint URL as the transport takes it apart. An accepted URL has scheme http or
// https, a host, a port in 1..65535 and a request target starting with "/" that cannot break the request
// line or a header; put together from its parts it is accepted again with the same scheme, port and
// request target. Everything else is refused with the invalid-url error and nothing else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzChecks.h"
#include "extension/soap/EndpointUrl.h"
#include "extension/soap/SoapErrors.h"

namespace {

using multisoap::fuzz::require;

bool hasBlankOrControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  multisoap::EndpointUrl url;
  try {
    url = multisoap::parseEndpointUrl(text);
  } catch (const multisoap::ESoapHttpError& error) {
    require(error.statusCode() == 0, "the invalid-url error carries a status");
    require(error.message() == "Invalid url '" + std::string(text) + "' - only supports 'http' and 'https' schemes",
            "a refusal other than the invalid-url message");
    return 0;
  }
  require(url.text == text, "the URL's text is not as given");
  require(url.scheme == "http" || url.scheme == "https", "a scheme other than http or https accepted");
  require(!url.host.empty(), "a URL without a host accepted");
  require(url.port >= 1 && url.port <= 65535, "a port outside 1..65535 accepted");
  require(url.target.starts_with('/'), "a request target not starting with /");
  require(!hasBlankOrControl(url.target), "a request target that could break the request line");
  require(!hasBlankOrControl(url.host), "a host that could break the Host header");

  // The host comes back percent-decoded; a "%" left in it must not be decoded a second time.
  std::string host;
  for (char c : url.host) host += c == '%' ? std::string("%25") : std::string(1, c);
  const std::string rebuilt = url.scheme + "://" + host + ":" + std::to_string(url.port) + url.target;
  multisoap::EndpointUrl again;
  try {
    again = multisoap::parseEndpointUrl(rebuilt);
  } catch (const multisoap::ESoapHttpError&) {
    multisoap::fuzz::fail("the URL put together from its parts is refused");
  }
  // The host may come back normalised (an escaped number as a dotted address), the rest may not change.
  require(again.scheme == url.scheme && again.port == url.port && again.target == url.target,
          "the URL put together from its parts takes apart differently");
  return 0;
}
