// The WSDL 1.1 description of IMyInterface: RPC style, SOAP encoding, one port at the given address.
#pragma once

#include <string>

namespace multisoap::demo {

std::string renderWsdl(const std::string& address);

}  // namespace multisoap::demo
