// The SOAP converter: builds the request document of a call and decodes the reply document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "extension/soap/OptionSet.h"
#include "extension/soap/XmlHandles.h"

namespace multisoap {

enum class TSOAPConvertOption {
  soSendUntyped,         // leave out the "xsi:type" attributes
  soDocument,            // document style; not written by this converter, see buildRequest
  soLiteralParams,       // unwrapped parameters; not written by this converter, see buildRequest
  soUTF8EncodeXML,       // the request is UTF-8
  soSendMultiRefObj,     // concern object parameters, which no contract here has
  soRootRefNodesToBody,
  soTryAllSchema,        // concerns typed values under older schema namespaces; strings are untyped here
  soCacheMimeResponse,   // concerns multipart replies, which are not decoded
};

struct SoapArgument {
  std::string name;     // external name of the parameter
  std::string xsdType;  // schema type name, e.g. "string"
  std::string_view value;
};

struct SoapCall {
  std::string xmlNamespace;  // the service namespace
  std::string operation;     // external name of the operation
  std::vector<SoapArgument> arguments;  // in declaration order
};

class TSoapConverter {
 public:
  static constexpr std::string_view kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
  static constexpr std::string_view kEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";
  static constexpr std::string_view kSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
  static constexpr std::string_view kSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

  // Stored settings.
  OptionSet<TSOAPConvertOption> Options{TSOAPConvertOption::soSendMultiRefObj, TSOAPConvertOption::soTryAllSchema,
                                        TSOAPConvertOption::soRootRefNodesToBody,
                                        TSOAPConvertOption::soCacheMimeResponse,
                                        TSOAPConvertOption::soUTF8EncodeXML};
  std::string Encoding;  // named in the XML declaration; empty or UTF-8

  // The UTF-8 bytes of the RPC/encoded request document. Messages are always RPC style with SOAP
  // encoding: binding to an interface switches soDocument and soLiteralParams off.
  // Throws EXmlUnavailable outside the apartment, EInvalidXmlText for an argument that XML cannot
  // carry, ESoapConvertError for an Encoding other than UTF-8.
  std::string buildRequest(const SoapCall& call) const;

  // Decodes a reply: raises the Fault or the envelope's error, else returns the result's value
  // (empty when wantResult is false or the Body holds nothing).
  std::string decodeResponse(std::string_view reply, bool wantResult,
                             const std::vector<std::string>& returnPartNames) const;

 private:
  mutable XmlParserContext parser_;  // kept between replies; the converter serves one call at a time
};

}  // namespace multisoap
