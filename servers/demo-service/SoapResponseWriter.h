// Writes the service's SOAP 1.1 RPC/encoded replies. Values and fault texts enter the documents
// only as text nodes, so no caller text can become markup.
#pragma once

#include <string>

#include "DemoErrors.h"

namespace multisoap::demo {

std::string writeGetValueResponse(const std::string& value);
std::string writeSetValueResponse();
std::string writeFault(FaultCode code, const std::string& faultString);

}  // namespace multisoap::demo
