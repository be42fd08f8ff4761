// The service's failures: SOAP Faults for bad calls, and the texts of its plain HTTP refusals.
// Every message text of the service is formatted in DemoErrors.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace multisoap::demo {

enum class FaultCode { VersionMismatch, MustUnderstand, Client, Server };

// The qualified faultcode as written into a Fault ("SOAP-ENV:Client").
std::string faultCodeName(FaultCode code);

// A failed call, answered with a SOAP Fault (status 500).
class SoapFault : public std::runtime_error {
 public:
  SoapFault(FaultCode code, const std::string& faultString)
      : std::runtime_error(faultString), code_(code) {}
  FaultCode code() const { return code_; }

  static SoapFault notWellFormed(const std::string& parserReason, int line);
  static SoapFault documentTypeRefused();
  static SoapFault notAnEnvelope(const std::string& namespaceUri, const std::string& localName);
  static SoapFault envelopeVersion(const std::string& namespaceUri);
  static SoapFault missingBody();
  static SoapFault duplicateElement(const std::string& localName);
  static SoapFault emptyBody();
  static SoapFault notUnderstood(const std::string& headerEntry);
  static SoapFault unknownOperation(const std::string& localName);
  static SoapFault missingParameter(const std::string& operation, const std::string& parameter);
  static SoapFault unresolvedReference(const std::string& parameter, const std::string& href);
  static SoapFault internal(const std::string& what);
  // A POST that is no SOAP 1.1 call over HTTP (answered 415 and 400, not 500).
  static SoapFault notXmlContentType();
  static SoapFault missingSoapAction();
  static SoapFault storeUnavailable(const std::string& reason);

 private:
  FaultCode code_;
};

// Bodies of the plain HTTP refusals.
std::string notFoundText();
std::string methodNotAllowedText(const std::string& allowed);
std::string bodyTooLargeText(std::size_t limit);
std::string overConnectionLimitText();

// The log line for late heads closed since the last one.
std::string lateHeadsNote(std::uint64_t count);

// The shared value store: start-up and call failures (a connection's own are in redis/RedisErrors).
// Never with a password.
std::string storePasswordInAddressText();
std::string storeNotDurableText(const std::string& address, const std::string& reason);
std::string storeOddReplyText(const std::string& key);

// Why the service could not start listening; error is an errno value, 0 when none is known.
std::string cannotListenText(const std::string& address, unsigned port, int error);

}  // namespace multisoap::demo
