// demo-service's quick reader: the common request shapes it takes, read as the full parser reads
// them, and the unusual or bad ones it leaves to the full parser, whose call or Fault then stands.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "servers/demo-service/DemoErrors.h"
#include "servers/demo-service/QuickSoapReader.h"
#include "servers/demo-service/SoapRequestReader.h"

namespace multisoap::demo {
namespace {

// Checks two readers of SOAP requests against each other. Small helpers wrap an operation or a
// parameter in an envelope, and two tables feed the resulting bodies to the readers. In the first
// table readCommonSoapCall must give the same call as parseSoapCall. In the second it must give
// nothing, and readSoapCall must then end exactly as parseSoapCall does, in a call or in a Fault;
// outcome turns either ending into text so that the two can be compared.
const std::string kOpen =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<SOAP-ENV:Body>";
const std::string kClose = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Nothing is put between the Body tags and the operation, so a case can place text, a blank or a
// second element right beside it and know that it is the only irregularity.
std::string call(const std::string& operation) { return kOpen + operation + kClose; }

// The parameter goes in as raw markup, so a case can also pass none, two or a malformed one. It
// may use the xsi and xsd prefixes, which kOpen declares on the envelope.
std::string setValue(const std::string& parameter) {
  return call("<NS1:SetValue xmlns:NS1=\"urn:uIntf-IMyInterface\">" + parameter + "</NS1:SetValue>");
}

// GetValue carries no value, so the expected call has an empty one, which the comparison with the
// read call includes.
SoapCall get() { return {Operation::GetValue, ""}; }
SoapCall set(std::string value) { return {Operation::SetValue, std::move(value)}; }

// What the full parser makes of a body: the call, or the Fault's code and text.
std::string outcome(const std::string& body, SoapCall (*reader)(const std::string&)) {
  // Only a SoapFault counts as an outcome. Another exception passes through and fails the test
  // instead of being compared.
  try {
    SoapCall read = reader(body);
    // The operation is part of the text, so a SetValue of an empty string ("SetValue ") differs
    // from a GetValue ("GetValue ").
    return (read.operation == Operation::GetValue ? "GetValue " : "SetValue ") + read.value;
  } catch (const SoapFault& fault) {
    // Code and text both go in, so two readers that refuse a body for different reasons do not
    // compare equal.
    return "Fault " + faultCodeName(fault.code()) + ": " + fault.what();
  }
}

TEST(QuickSoapReader, TakesTheCommonShapesAsTheFullParserReadsThem) {
  struct Case {
    const char* name;
    std::string body;
    SoapCall expected;
  };
  // The references cover decimal, hexadecimal and leading zeros: &#65; is A, &#x42; is B,
  // &#x00043; is C, and &#x1F600; becomes the four bytes F0 9F 98 80. &#13; stays a carriage
  // return because XML normalizes only literal line ends. That is why CRLF appears here between
  // elements but not inside a value, where a literal one would have to become a line feed.
  const std::vector<Case> cases = {
      {"our GetValue", "<?xml version=\"1.0\"?>" + call("<NS1:GetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"/>"),
       get()},
      {"GetValue with an end tag and blanks",
       call("<NS1:GetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"> \n</NS1:GetValue >"), get()},
      {"typed SetValue", setValue("<aValue xsi:type=\"xsd:string\">hello</aValue>"), set("hello")},
      {"predefined entities", setValue("<aValue>&lt;&gt;&amp;&quot;&apos;</aValue>"), set("<>&\"'")},
      {"character references", setValue("<aValue>&#65;&#x42;&#x00043;&#x1F600;&#13;</aValue>"),
       set("ABC\xF0\x9F\x98\x80\r")},
      {"UTF-8 text", setValue("<aValue>Grüße 東京 \xF0\x9F\x98\x80</aValue>"), set("Grüße 東京 \xF0\x9F\x98\x80")},
      {"blanks kept inside the value", setValue("<aValue> a\tb\n </aValue>"), set(" a\tb\n ")},
      {"empty value element", setValue("<aValue/>"), set("")},
      {"empty value with end tag", setValue("<aValue></aValue>"), set("")},
      {"zeep's shape with declaration in single quotes",
       "<?xml version='1.0' encoding='utf-8'?>\n<soap-env:Envelope "
       "xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap-env:Body><ns0:SetValue "
       "xmlns:ns0=\"urn:uIntf-IMyInterface\"><aValue>x</aValue></ns0:SetValue></soap-env:Body></soap-env:Envelope>",
       set("x")},
      {"default namespaces and CRLF between elements",
       "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n<Body>\r\n<SetValue "
       "xmlns=\"urn:uIntf-IMyInterface\">\r\n<aValue>v</aValue>\r\n</SetValue>\r\n</Body>\r\n</Envelope>\r\n",
       set("v")},
      {"prefix redeclared deeper",
       call("<NS1:SetValue xmlns:NS1=\"urn:uIntf-IMyInterface\" xmlns:t=\"urn:a\"><aValue xmlns:t=\"urn:b\" "
            "t:x='1'>v</aValue></NS1:SetValue>"),
       set("v")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SoapCall> quick = readCommonSoapCall(c.body);
    // Guards the dereference below; a case that is not taken ends the whole test, so later cases
    // do not run.
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(*quick, c.expected);
    // Holding the full parser to the same expected call shows that the table itself is right, not
    // just that the quick reader matches it.
    EXPECT_EQ(parseSoapCall(c.body), c.expected);
  }
}

TEST(QuickSoapReader, LeavesEverythingElseToTheFullParserWithItsOutcome) {
  // There is no expected result here, because some of these bodies are valid XML that is merely
  // unusual, such as a CDATA section or a comment. What counts is that the full parser decides.
  struct Case {
    const char* name;
    std::string body;
  };
  // Several cases sit just past a limit. The truncated body's 60 characters end inside the
  // envelope's namespace URI. &#x110000; is one past the last code point, U+10FFFF. C3 28 lacks a
  // continuation byte, C0 AF is an overlong slash, and EF BF BE is well-formed UTF-8 for a
  // character XML forbids. With p and q both bound to urn:a, p:x and q:x are the same attribute,
  // which comparing the names as written would miss.
  const std::vector<Case> cases = {
      {"empty body", ""},
      {"not XML", "GetValue"},
      {"truncated", call("<NS1:GetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"/>").substr(0, 60)},
      {"document type with an entity",
       "<!DOCTYPE x [<!ENTITY e \"boom\">]>" + setValue("<aValue>&e;</aValue>")},
      {"undeclared entity", setValue("<aValue>&e;</aValue>")},
      {"reference to a non-character", setValue("<aValue>&#0;</aValue>")},
      {"reference past Unicode", setValue("<aValue>&#x110000;</aValue>")},
      {"reference to a surrogate", setValue("<aValue>&#xD800;</aValue>")},
      {"uppercase X reference", setValue("<aValue>&#X41;</aValue>")},
      {"bad UTF-8", setValue("<aValue>\xC3\x28</aValue>")},
      {"overlong UTF-8", setValue("<aValue>\xC0\xAF</aValue>")},
      {"U+FFFE", setValue("<aValue>\xEF\xBF\xBE</aValue>")},
      {"control character", setValue(std::string("<aValue>a\x01</aValue>"))},
      {"NUL byte", setValue(std::string("<aValue>a\0b</aValue>", 17))},
      {"carriage return in text", setValue("<aValue>a\r\nb</aValue>")},
      {"]]> in text", setValue("<aValue>a]]>b</aValue>")},
      {"CDATA section", setValue("<aValue><![CDATA[a<b]]></aValue>")},
      {"comment", setValue("<aValue>a<!-- c --></aValue>")},
      {"processing instruction", "<?xml-stylesheet href=\"a\"?>" + call("<NS1:GetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"/>")},
      {"other encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + setValue("<aValue>v</aValue>")},
      {"standalone declaration", "<?xml version=\"1.0\" standalone=\"yes\"?>" + setValue("<aValue>v</aValue>")},
      {"blank before the declaration", " <?xml version=\"1.0\"?>" + setValue("<aValue>v</aValue>")},
      {"byte-order mark", "\xEF\xBB\xBF" + setValue("<aValue>v</aValue>")},
      {"SOAP 1.2 envelope",
       "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><GetValue/></e:Body></e:Envelope>"},
      {"undeclared prefix", "<SOAP-ENV:Envelope><SOAP-ENV:Body/></SOAP-ENV:Envelope>"},
      {"header that must be understood",
       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Header><h "
       "SOAP-ENV:mustUnderstand=\"1\"/></SOAP-ENV:Header><SOAP-ENV:Body><GetValue/></SOAP-ENV:Body></SOAP-ENV:Envelope>"},
      {"empty Body", "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body/>"
                     "</SOAP-ENV:Envelope>"},
      {"unknown operation", call("<NS1:Frob xmlns:NS1=\"urn:uIntf-IMyInterface\"/>")},
      {"operation of another namespace", call("<n:GetValue xmlns:n=\"urn:other\"/>")},
      {"SetValue without parameter", setValue("")},
      {"parameter by position", setValue("<value>v</value>")},
      {"multi-ref parameter",
       call("<NS1:SetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"><aValue href=\"#1\"/></NS1:SetValue><v "
            "id=\"1\">ref</v>")},
      {"nil parameter", setValue("<aValue xsi:nil=\"true\">x</aValue>")},
      {"nested element in the value", setValue("<aValue>a<b/>c</aValue>")},
      {"two parameters", setValue("<aValue>a</aValue><aValue>b</aValue>")},
      {"text beside the operation", call("x<NS1:GetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"/>")},
      {"second operation", call("<NS1:GetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"/><x/>")},
      {"duplicate attribute", setValue("<aValue a=\"1\" a=\"2\">v</aValue>")},
      {"one attribute through two prefixes",
       call("<NS1:SetValue xmlns:NS1=\"urn:uIntf-IMyInterface\" xmlns:p=\"urn:a\" xmlns:q=\"urn:a\"><aValue p:x=\"1\" "
            "q:x=\"2\">v</aValue></NS1:SetValue>")},
      {"reference in an attribute", setValue("<aValue a=\"&amp;\">v</aValue>")},
      {"tab in an attribute", setValue("<aValue a=\"x\ty\">v</aValue>")},
      {"empty namespace", call("<NS1:GetValue xmlns:NS1=\"\"/>")},
      {"the xml namespace rebound", call("<NS1:GetValue xmlns:NS1=\"http://www.w3.org/XML/1998/namespace\"/>")},
      {"mismatched end tag", setValue("<aValue>v</avalue>")},
      {"content after the envelope", call("<NS1:GetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"/>") + "<x/>"},
      {"non-ASCII name", setValue("<aValue><ä/></aValue>")},
      {"name longer than the full parser takes",
       call("<" + std::string(60000, 'p') + ":GetValue xmlns:" + std::string(60000, 'p') +
            "=\"urn:uIntf-IMyInterface\"/>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty result means "not decided here", not "invalid". Returning a call for one of these
    // bodies could hide a Fault or a different reading by the full parser.
    EXPECT_FALSE(readCommonSoapCall(c.body).has_value());
    // Compares the two readers rather than a fixed text, so rewording a Fault does not break the
    // table as long as both change together.
    EXPECT_EQ(outcome(c.body, readSoapCall), outcome(c.body, parseSoapCall));
  }
}

}  // namespace
}  // namespace multisoap::demo
