/*
 * Screens a POST by two of its headers alone and answers a refusal with a complete SOAP Fault. The
 * content type is tested first, so a request lacking both headers gets 415, not 400.
 */
#include "SoapPostCheck.h"

#include <string_view>

#include "DemoErrors.h"
#include "SoapResponseWriter.h"
#include "text/AsciiCase.h"

namespace multisoap::demo {
namespace {

constexpr unsigned kUnsupportedMediaType = 415;
constexpr unsigned kBadRequest = 400;

// Cuts at the first semicolon, then trims blanks: "Text/XML ; charset=utf-8" becomes "Text/XML",
// which matches. Without a semicolon find gives npos, and substr keeps the whole text.
bool isXmlMediaType(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return equalsIgnoringCase(type, "text/xml");
}

HttpReply faultReply(unsigned status, const SoapFault& fault) {
  return {status, kXmlContentType, writeFault(fault.code(), fault.what()), {}};
}

}  // namespace

std::optional<HttpReply> refusedSoapPost(const char* contentType, const char* soapAction) {
  if (contentType == nullptr || !isXmlMediaType(contentType))
    return faultReply(kUnsupportedMediaType, SoapFault::notXmlContentType());
  if (soapAction == nullptr) return faultReply(kBadRequest, SoapFault::missingSoapAction());
  return std::nullopt;
}

}  // namespace multisoap::demo
