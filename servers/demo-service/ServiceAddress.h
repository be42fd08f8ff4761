// The URL under which a request reached the service, as the WSDL's soap:address names it.
#pragma once

#include <string>
#include <string_view>

namespace multisoap::demo {

// host[:port] as RFC 3986 allows it in a Host header: a name of letters, digits, '-' and '.',
// or an IPv4 address, or an IPv6 address in brackets; a port of at most five digits up to 65535.
bool isValidHostHeader(std::string_view host);

// "http://" + the Host header when valid, else localAddress ("ADDR:PORT" or "[ADDR]:PORT") + path.
std::string serviceAddress(const char* hostHeader, const std::string& localAddress, const std::string& path);

}  // namespace multisoap::demo
