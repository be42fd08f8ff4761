/*
 * Formats the service's message texts and ties each kind of SOAP failure to its fault code. The
 * SoapFault factories return the exception by value and throw nothing themselves; code() and
 * what() then carry all that a Fault needs. The free functions return bare strings for HTTP
 * bodies, log lines and start-up errors. Nothing here keeps state, so any thread may call these
 * functions.
 */
#include "DemoErrors.h"

#include <cstring>

namespace multisoap::demo {

std::string faultCodeName(FaultCode code) {
  switch (code) {
    case FaultCode::VersionMismatch: return "SOAP-ENV:VersionMismatch";
    case FaultCode::MustUnderstand: return "SOAP-ENV:MustUnderstand";
    case FaultCode::Client: return "SOAP-ENV:Client";
    // Server shares the return after the switch, which also covers a value outside the enum.
    // Without a default label, a compiler can warn about an enumerator that has no case.
    case FaultCode::Server: break;
  }
  return "SOAP-ENV:Server";
}

SoapFault SoapFault::notWellFormed(const std::string& parserReason, int line) {
  // The braces call the two-argument constructor implicitly, here and in the other factories;
  // making it explicit would stop these returns from compiling.
  return {FaultCode::Client,
          "The request is not well-formed XML: " + parserReason + " (line " + std::to_string(line) + ")"};
}

SoapFault SoapFault::documentTypeRefused() {
  return {FaultCode::Client, "Document type declarations are not accepted in a SOAP message"};
}

SoapFault SoapFault::notAnEnvelope(const std::string& namespaceUri, const std::string& localName) {
  // Writes the element as {namespace}name, so an Order element in urn:x reads {urn:x}Order, and
  // one in no namespace reads {}Order.
  return {FaultCode::Client, "The request is not a SOAP envelope: the document element is {" + namespaceUri +
                                 "}" + localName};
}

SoapFault SoapFault::envelopeVersion(const std::string& namespaceUri) {
  return {FaultCode::VersionMismatch,
          "Only SOAP 1.1 envelopes are understood; the Envelope is in the namespace '" + namespaceUri + "'"};
}

SoapFault SoapFault::missingBody() {
  return {FaultCode::Client, "The SOAP envelope has no Body"};
}

SoapFault SoapFault::duplicateElement(const std::string& localName) {
  return {FaultCode::Client, "The SOAP envelope has more than one " + localName};
}

SoapFault SoapFault::emptyBody() {
  return {FaultCode::Client, "The SOAP Body holds no operation element"};
}

SoapFault SoapFault::notUnderstood(const std::string& headerEntry) {
  return {FaultCode::MustUnderstand,
          "The header entry " + headerEntry + " must be understood, but this service understands no headers"};
}

SoapFault SoapFault::unknownOperation(const std::string& localName) {
  // The operation names are fixed text, not taken from the service; a new operation has to be
  // added here too.
  return {FaultCode::Client,
          "Unknown operation '" + localName + "': IMyInterface offers GetValue and SetValue"};
}

SoapFault SoapFault::missingParameter(const std::string& operation, const std::string& parameter) {
  return {FaultCode::Client, operation + " expects the parameter " + parameter};
}

SoapFault SoapFault::unresolvedReference(const std::string& parameter, const std::string& href) {
  return {FaultCode::Client,
          "The parameter " + parameter + " refers to '" + href + "', which is not in the message"};
}

SoapFault SoapFault::internal(const std::string& what) {
  return {FaultCode::Server, "Internal error of the service: " + what};
}

SoapFault SoapFault::notXmlContentType() {
  return {FaultCode::Client, "A SOAP request must be sent with Content-Type text/xml"};
}

SoapFault SoapFault::missingSoapAction() {
  return {FaultCode::Client, "A SOAP request must carry a SOAPAction header"};
}

SoapFault SoapFault::storeUnavailable(const std::string& reason) {
  // The Server code tells the client that its message was not at fault, unlike the Client faults
  // above.
  return {FaultCode::Server, "The value store is unavailable: " + reason};
}

std::string storePasswordInAddressText() {
  return "the store address carries no password: give it in a file with --store-password-file";
}

std::string storeNotDurableText(const std::string& address, const std::string& reason) {
  // The address is quoted as given, so it must not contain a password.
  return "the value store at " + address +
         " does not keep an acknowledged write (it needs appendonly yes and appendfsync always): " + reason;
}

std::string storeOddReplyText(const std::string& key) { return "unexpected reply for the key " + key; }

std::string notFoundText() { return "Not Found\n"; }

std::string methodNotAllowedText(const std::string& allowed) {
  // The HTTP bodies end in a newline because they are sent as they stand; the fault texts have
  // none.
  return "Method Not Allowed; allowed: " + allowed + "\n";
}

std::string bodyTooLargeText(std::size_t limit) {
  return "The request body exceeds the limit of " + std::to_string(limit) + " bytes\n";
}

std::string lateHeadsNote(std::uint64_t count) {
  return "408 on " + std::to_string(count) + " connection(s): request head not complete within --head-timeout; closed";
}

std::string overConnectionLimitText() { return "Too many connections; try again shortly\n"; }

std::string cannotListenText(const std::string& address, unsigned port, int error) {
  // With error 0 the text ends after the port number. Otherwise strerror's text is copied into a
  // string at once, since a later call may overwrite its buffer.
  return "cannot listen on " + address + " port " + std::to_string(port) +
         (error ? ": " + std::string(std::strerror(error)) : std::string());
}

}  // namespace multisoap::demo
