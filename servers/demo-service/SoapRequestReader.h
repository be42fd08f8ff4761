// Reads an IMyInterface call out of a SOAP 1.1 request body, as leniently as common servers do:
// any prefixes and operation namespace, whitespace between elements, typed or untyped and
// multi-ref parameters, any encoding the document declares.
#pragma once

#include <string>

namespace multisoap::demo {

enum class Operation { GetValue, SetValue };

struct SoapCall {
  Operation operation = Operation::GetValue;
  std::string value;  // SetValue's aValue, UTF-8

  bool operator==(const SoapCall&) const = default;
};

// Throws SoapFault for anything that is not a call of IMyInterface; refuses document type
// declarations outright, so no entity is ever declared, loaded or expanded.
// The common request shape takes a quicker road (QuickSoapReader) to the same result.
SoapCall readSoapCall(const std::string& body);

// The same, always through the full parser.
SoapCall parseSoapCall(const std::string& body);

}  // namespace multisoap::demo
