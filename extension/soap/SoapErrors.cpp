// Every message text of the SOAP client, in one place.
#include "extension/soap/SoapErrors.h"

#include <string>

namespace multisoap {

namespace {

constexpr std::string_view kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

// Strips every CR and LF from the end, so "timed out\r\n" becomes "timed out"; line breaks inside
// the text stay, and text made of nothing else becomes empty.
std::string withoutTrailingLineBreaks(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// The parts are views, so a temporary such as the std::to_string result in status() must outlive
// the call; it does, because temporaries last until the end of the full expression. Storing such a
// list for later use would leave dangling views.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

}  // namespace

ESoapHttpError ESoapHttpError::invalidUrl(std::string_view url) {
  return ESoapHttpError(join({"Invalid url '", url, "' - only supports 'http' and 'https' schemes"}), 0);
}

// The error text loses its trailing line breaks first, so that the URL and SOAPAction follow on
// the same line.
ESoapHttpError ESoapHttpError::transport(std::string_view errorText, std::string_view url,
                                         std::string_view soapAction) {
  return ESoapHttpError(
      join({withoutTrailingLineBreaks(errorText), " - URL:", url, " - SOAPAction:", soapAction}), 0);
}

// The code goes both into the text and into statusCode(), as in "Not Found (404) - '...'" with
// 404; the other factories here pass 0.
ESoapHttpError ESoapHttpError::status(std::string_view reasonPhrase, int statusCode, std::string_view url) {
  return ESoapHttpError(join({reasonPhrase, " (", std::to_string(statusCode), ") - '", url, "'"}), statusCode);
}

ESoapHttpError ESoapHttpError::contentType(std::string_view contentType) {
  return ESoapHttpError(
      join({"Received content of invalid Content-Type setting: ", contentType, " - SOAP expects \"text/xml\""}), 0);
}

ESoapHttpError ESoapHttpError::notInApartment() {
  return ESoapHttpError(
      "The calling thread has not entered the multithreaded apartment (CoInitializeEx); "
      "no HTTP request can be made",
      0);
}

// Passes through transport(), so the message gets the same URL and SOAPAction tail and status 0. A
// limit of 1024 starts it with "Reply body exceeds the limit of 1024 bytes".
ESoapHttpError ESoapHttpError::replyTooLarge(std::size_t limitBytes, std::string_view url,
                                             std::string_view soapAction) {
  return transport("Reply body exceeds the limit of " + std::to_string(limitBytes) + " bytes", url, soapAction);
}

// Built locally rather than read from a Fault, so actor and detail are empty.
ERemoteFault ERemoteFault::mustUnderstand(std::string_view headerLocalName) {
  return ERemoteFault(
      join({"Soap header ", headerLocalName, " with attribute 'mustUnderstand' set to true was not handled"}),
      "MustUnderstand", "", "");
}

ESoapConvertError ESoapConvertError::noDocumentElement() { return ESoapConvertError("Invalid SOAP Response"); }

// A root element without a namespace leaves nothing before the colon: an unqualified html root
// ends the message with ", :html found".
ESoapConvertError ESoapConvertError::notAnEnvelope(std::string_view foundNamespace,
                                                   std::string_view foundLocalName) {
  return ESoapConvertError(join({"DocumentElement ", kSoapEnvelopeNamespace, ":Envelope expected, ",
                                 foundNamespace, ":", foundLocalName, " found"}));
}

// Differs from noDocumentElement() only in the small "r" of "response", so the letter case is what
// tells the two failures apart in a message.
ESoapConvertError ESoapConvertError::invalidEnvelope() { return ESoapConvertError("Invalid SOAP response"); }

ESoapConvertError ESoapConvertError::noResultElement(std::string_view responseElementXml) {
  return ESoapConvertError(
      join({"SOAP Response Packet: result element expected, received \"", responseElementXml, "\""}));
}

ESoapConvertError ESoapConvertError::unsupportedEncoding(std::string_view encoding) {
  return ESoapConvertError(
      join({"Unsupported request encoding '", encoding, "' - requests are written as UTF-8 only"}));
}

// The base class is initialised before the members, so the message is put together from reason and
// sourceText while they are still whole; only then are they moved into the fields.
EXmlParseError::EXmlParseError(std::string reason, int line, std::string sourceText)
    : Exception(reason + "\r\nLine: " + std::to_string(line) + "\r\n" + sourceText),
      reason_(std::move(reason)),
      line_(line),
      sourceText_(std::move(sourceText)) {}

EXmlParseError EXmlParseError::documentTypeRefused(int line, std::string sourceText) {
  return EXmlParseError("Document type declarations are not accepted in SOAP replies", line,
                        std::move(sourceText));
}

EXmlUnavailable::EXmlUnavailable() : Exception("No XML document implementation is installed") {}

EInterfaceNotRegistered::EInterfaceNotRegistered(std::string_view interfaceName, std::string_view guid)
    : Exception(join({"Interface ", interfaceName, " ", guid, " is not registered with the invocation registry"})) {}

// Names the parameter and leaves out its value, which may not be valid UTF-8 and would spoil the
// message too.
EInvalidXmlText EInvalidXmlText::forParameter(std::string_view parameterName) {
  return EInvalidXmlText(join({"The text of parameter '", parameterName,
                               "' is not valid UTF-8 or contains characters that XML 1.0 cannot carry; "
                               "nothing was sent"}));
}

}  // namespace multisoap
