// Shared set-up of the service client tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "extension/soap/ComApartment.h"
#include "app/uIntf.h"

namespace multisoap::test {

// Runs each test inside the multithreaded apartment, as the request layer runs every request,
// with IMyInterface registered as start-up does.
class ApartmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    initializeUIntf();
  }
  void TearDown() override { CoUninitialize(); }
};

inline const std::string kEnvelopeOpen =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">";

// A reply document: Envelope in the SOAP 1.1 namespace around inner.
inline std::string envelope(const std::string& inner) {
  return "<?xml version=\"1.0\"?>" + kEnvelopeOpen + inner + "</SOAP-ENV:Envelope>";
}

inline std::string body(const std::string& inner) { return envelope("<SOAP-ENV:Body>" + inner + "</SOAP-ENV:Body>"); }

// The request documents of the two operations, byte for byte.
inline const std::string kRequestHead =
    "<?xml version=\"1.0\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
inline const std::string kRequestTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
inline const std::string kGetValueRequest =
    kRequestHead + "<NS1:GetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"/>" + kRequestTail;
inline std::string setValueRequest(const std::string& escapedValue) {
  const std::string element = escapedValue.empty()
                                  ? "<aValue xsi:type=\"xsd:string\"/>"
                                  : "<aValue xsi:type=\"xsd:string\">" + escapedValue + "</aValue>";
  return kRequestHead + "<NS1:SetValue xmlns:NS1=\"urn:uIntf-IMyInterface\">" + element + "</NS1:SetValue>" +
         kRequestTail;
}

}  // namespace multisoap::test
