// Exceptions of the SOAP client. Every message text is built in SoapErrors.cpp and nowhere else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/Exception.h"

namespace multisoap {

// URL, connection, HTTP status and content-type failures; status 0 when the failure has none.
class ESoapHttpError : public Exception {
 public:
  ESoapHttpError(std::string message, int statusCode) : Exception(std::move(message)), statusCode_(statusCode) {}
  int statusCode() const noexcept { return statusCode_; }

  // "Invalid url '%s' - only supports 'http' and 'https' schemes"
  static ESoapHttpError invalidUrl(std::string_view url);
  // "%s - URL:%s - SOAPAction:%s"
  static ESoapHttpError transport(std::string_view errorText, std::string_view url, std::string_view soapAction);
  // "%s (%d) - '%s'"
  static ESoapHttpError status(std::string_view reasonPhrase, int statusCode, std::string_view url);
  // "Received content of invalid Content-Type setting: %s - SOAP expects \"text/xml\""
  static ESoapHttpError contentType(std::string_view contentType);
  // The calling thread has not entered the multithreaded apartment.
  static ESoapHttpError notInApartment();
  // The reply body is larger than the transport accepts; worded like a transport failure.
  static ESoapHttpError replyTooLarge(std::size_t limitBytes, std::string_view url, std::string_view soapAction);

 private:
  int statusCode_;
};

// A SOAP Fault from the peer, or a header entry that had to be understood.
class ERemoteFault : public Exception {
 public:
  ERemoteFault(std::string faultString, std::string faultCode, std::string faultActor, std::string faultDetail)
      : Exception(std::move(faultString)),
        faultCode_(std::move(faultCode)),
        faultActor_(std::move(faultActor)),
        faultDetail_(std::move(faultDetail)) {}
  const std::string& faultCode() const noexcept { return faultCode_; }
  const std::string& faultActor() const noexcept { return faultActor_; }
  const std::string& faultDetail() const noexcept { return faultDetail_; }

  // "Soap header %s with attribute 'mustUnderstand' set to true was not handled", code "MustUnderstand"
  static ERemoteFault mustUnderstand(std::string_view headerLocalName);

 private:
  std::string faultCode_;
  std::string faultActor_;
  std::string faultDetail_;
};

// A reply that is XML but not a usable SOAP envelope.
class ESoapConvertError : public Exception {
 public:
  using Exception::Exception;
  static ESoapConvertError noDocumentElement();                    // "Invalid SOAP Response"
  static ESoapConvertError notAnEnvelope(std::string_view foundNamespace, std::string_view foundLocalName);
  static ESoapConvertError invalidEnvelope();                      // "Invalid SOAP response"
  static ESoapConvertError noResultElement(std::string_view responseElementXml);
  // The converter writes UTF-8 only; its Encoding setting may name nothing else.
  static ESoapConvertError unsupportedEncoding(std::string_view encoding);
};

// A reply that is not well-formed XML: reason, CR LF, "Line: N", CR LF, first 40 characters of the line.
class EXmlParseError : public Exception {
 public:
  EXmlParseError(std::string reason, int line, std::string sourceText);
  // A reply with a document type declaration: refused before any entity is declared.
  static EXmlParseError documentTypeRefused(int line, std::string sourceText);
  const std::string& reason() const noexcept { return reason_; }
  int line() const noexcept { return line_; }
  const std::string& sourceText() const noexcept { return sourceText_; }

 private:
  std::string reason_;
  int line_;
  std::string sourceText_;
};

// No XML document implementation can be had (also: the thread is outside an apartment).
class EXmlUnavailable : public Exception {
 public:
  EXmlUnavailable();  // "No XML document implementation is installed"
};

// A call abandoned without a message; shown to nobody.
class ESilentAbort : public Exception {
 public:
  ESilentAbort() : Exception("") {}
};

// An interface used before its unit entered it into the invocation registry.
class EInterfaceNotRegistered : public Exception {
 public:
  EInterfaceNotRegistered(std::string_view interfaceName, std::string_view guid);
};

// Text that XML 1.0 cannot carry (or that is not UTF-8), refused before anything is sent.
class EInvalidXmlText : public Exception {
 public:
  using Exception::Exception;
  static EInvalidXmlText forParameter(std::string_view parameterName);
};

}  // namespace multisoap
