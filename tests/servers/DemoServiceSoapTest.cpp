// demo-service as a SOAP peer: our client's exact exchange, other clients' request shapes, the
// shared value, and the Faults for requests it cannot serve.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestServers.h"
#include "tests/servers/DemoServiceCalls.h"

namespace multisoap::test {
namespace {

// Sends hand-built and helper-built SOAP 1.1 requests to demo-service over HTTP and checks the
// status, headers and body of what comes back. Request bodies come from the our... helpers or from
// envelope() and go out through soapPost, while setValue and getValue prepare and read back the
// stored value around them. The first test compares whole reply bodies byte for byte; the tables
// of other request shapes and of Faults compare fields that readSoapReply parsed out. The stored
// value outlives a single request, so a table whose cases may change it writes a known value
// before each case.
const std::string kReplyHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body>";
// Nothing may follow the closing tag, not even a line break, since replies are compared as whole
// strings built from head, operation element and tail.
const std::string kReplyTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Stops after the Envelope start tag, so a case can add a Header, leave out the Body or write two
// of them. It carries no XML declaration either: a declaration must be the very first thing in a
// document, and some cases put their own, or a DOCTYPE, in front.
const std::string kSoap11Open =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:NS1=\"urn:uIntf-IMyInterface\">";

// Wraps the content in a complete SOAP 1.1 message in which the prefixes NS1, xsi and SOAP-ENV are
// already bound. The content goes in as it is, without escaping, so callers pass finished markup
// and can also pass broken markup or invalid bytes on purpose.
std::string envelope(const std::string& bodyContent) {
  return kSoap11Open + "<SOAP-ENV:Body>" + bodyContent + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// UTF-16LE with byte-order mark, from text whose characters all lie in the basic plane.
std::string utf16WithBom(const std::u16string& text) {
  // FF FE is the mark U+FEFF written low byte first, which tells the reader that the rest is
  // little-endian.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    // Low byte first, to agree with the mark: 東 (U+6771) becomes 71 67 and '<' (U+003C) becomes 3C
    // 00. ASCII text thus fills the string with zero bytes, so the result must be handled by its
    // size and not as a C string.
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// GoogleTest builds a new fixture object for each TEST_F, so each test has a service_ of its own
// and the first test can expect an empty value at the start. Inside one test the service stays the
// same, and what one case stores is still there for the next.
class DemoServiceSoap : public ::testing::Test {
 protected:
  int port() const { return service_.port(); }
  const std::string& path1() const { return kDemoServicePaths[0]; }

  DemoService service_;
};

// The order of the three calls matters: the first read must come before anything is set, and the
// last one must return what the second call stored. The bodies are compared as text, so a changed
// prefix, attribute order or blank in the reply fails here even if the XML means the same.
TEST_F(DemoServiceSoap, AnswersOurClientsCallsWithExactReplyEnvelopes) {
  HttpResponse initial = soapPost(port(), path1(), ourGetValueRequest());
  EXPECT_EQ(initial.status, 200);
  EXPECT_EQ(initial.header("Content-Type"), "text/xml; charset=utf-8");
  // A value never set is an empty string, not a missing result: the return element is still there
  // with its type, written as an empty tag.
  EXPECT_EQ(initial.body, kReplyHead +
                              "<NS1:GetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"><return "
                              "xsi:type=\"xsd:string\"/></NS1:GetValueResponse>" +
                              kReplyTail);

  // The value mixes characters that XML must escape with letters that need no escape. In the reply
  // below, '<' and '&' come back as &lt; and &amp;, while ü and ß stay plain UTF-8.
  HttpResponse set = soapPost(port(), path1(), ourSetValueRequest("a<b&c Grüße"));
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(set.body, kReplyHead + "<NS1:SetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"/>" + kReplyTail);

  HttpResponse get = soapPost(port(), path1(), ourGetValueRequest());
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, kReplyHead +
                          "<NS1:GetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"><return "
                          "xsi:type=\"xsd:string\">a&lt;b&amp;c Grüße</return></NS1:GetValueResponse>" +
                          kReplyTail);
}

TEST_F(DemoServiceSoap, ValuesRoundTripExactly) {
  struct Case {
    const char* name;
    std::string value;
  };
  // The order counts for the empty value: it follows a case that stored text, so an empty result
  // shows that the old value was replaced. A raw carriage return would be turned into a line feed
  // by any XML parser, so "line1\r\nline2" only survives if it travels as a character reference
  // both ways. The text that looks like markup must come back with its five characters &amp;
  // intact, which fails if anything decodes twice.
  const std::vector<Case> cases = {
      {"markup characters", "a<b&c"},
      {"quotes and greater-than", "say \"hi\" and 'bye' > now"},
      {"non-Latin text", "Grüße, 東京"},
      {"outside the basic plane", "\xF0\x9F\x98\x80 smile"},
      {"empty after a value", ""},
      {"only blanks", "   "},
      {"blanks, tabs and line breaks kept", "  a\n\tb  "},
      {"carriage return", "line1\r\nline2"},
      {"text that looks like markup", "<aValue>x</aValue>&amp;"},
      {"long text", std::string(200000, 'q')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setValue(port(), path1(), c.value);
    HttpResponse get = soapPost(port(), path1(), ourGetValueRequest());
    ASSERT_EQ(get.status, 200);
    SoapReply reply = readSoapReply(get.body);
    // ASSERT leaves the whole test, not just this case, because the fields read below mean nothing
    // when the reply could not be parsed.
    ASSERT_TRUE(reply.wellFormed) << get.body;
    EXPECT_EQ(reply.responseName, "GetValueResponse");
    EXPECT_EQ(reply.responseNamespace, "urn:uIntf-IMyInterface");
    EXPECT_EQ(reply.resultCount, 1);
    EXPECT_EQ(reply.resultType, "xsd:string");
    EXPECT_EQ(reply.result, c.value);
  }
}

TEST_F(DemoServiceSoap, OneValueIsSharedByAllThreePaths) {
  // Each round stores a text that names its own path, so a value left from an earlier round cannot
  // pass for the new one.
  for (const auto& setPath : kDemoServicePaths) {
    SCOPED_TRACE("set at " + setPath);
    setValue(port(), setPath, "via " + setPath);
    for (const auto& getPath : kDemoServicePaths) EXPECT_EQ(getValue(port(), getPath), "via " + setPath) << getPath;
  }
}

TEST_F(DemoServiceSoap, UnderstandsOtherClientsSetValueShapes) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string body;
    std::string stored;
  };
  // The empty SOAPAction names no operation, so the service has to find it in the Body.
  const std::vector<std::string> plainHeaders = {"Content-Type: text/xml", "SOAPAction: \"\""};
  // The Body's element decides the operation: the second case announces GetValue in SOAPAction but
  // sends SetValue, and its text is stored. That case also shows that the operation's local name
  // is enough, whatever its namespace. The header entry with mustUnderstand 1 does no harm because
  // its actor is another node; without an actor it would be a Fault, as a later test shows. The
  // ISO-8859-1 literal is split before the "e" since the compiler would otherwise read it as a
  // further hex digit of \xDF.
  const std::vector<Case> cases = {
      {"other prefixes, indentation, untyped, unquoted SOAPAction, charset",
       {"Content-Type: text/xml;charset=UTF-8", "SOAPAction: urn:uIntf-IMyInterface#SetValue"},
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
       "xmlns:urn=\"urn:uIntf-IMyInterface\">\n  <soapenv:Header/>\n  <soapenv:Body>\n"
       "    <urn:SetValue soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
       "      <aValue>plain text</aValue>\n    </urn:SetValue>\n  </soapenv:Body>\n</soapenv:Envelope>\n",
       "plain text"},
      {"SOAPAction of the other operation, default namespaces, operation in another namespace",
       {"Content-Type: TEXT/XML", "SOAPAction: \"urn:uIntf-IMyInterface#GetValue\""},
       "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>"
       "<SetValue xmlns=\"http://example.org/elsewhere\"><aValue>defaults</aValue></SetValue></Body></Envelope>",
       "defaults"},
      {"empty quoted SOAPAction, older schema-instance namespace",
       {"Content-Type: text/xml; charset=utf-8", "SOAPAction: \"\""},
       "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
       "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">"
       "<s:Body><m:SetValue xmlns:m=\"urn:uIntf-IMyInterface\"><aValue xsi:type=\"xsd:string\">typed 1999</aValue>"
       "</m:SetValue></s:Body></s:Envelope>",
       "typed 1999"},
      {"multi-ref parameter",
       plainHeaders,
       envelope("<NS1:SetValue><aValue href=\"#id0\"/></NS1:SetValue>"
                "<multiRef id=\"id0\" xsi:type=\"xsd:string\">by reference</multiRef>"),
       "by reference"},
      {"nil parameter", plainHeaders, envelope("<NS1:SetValue><aValue xsi:nil=\"true\"/></NS1:SetValue>"), ""},
      {"parameter with child markup keeps its text",
       plainHeaders, envelope("<NS1:SetValue><aValue>a<b>bold</b>c</aValue></NS1:SetValue>"), "aboldc"},
      {"CDATA section", plainHeaders, envelope("<NS1:SetValue><aValue><![CDATA[a<b&c]]></aValue></NS1:SetValue>"),
       "a<b&c"},
      {"character references", plainHeaders,
       envelope("<NS1:SetValue><aValue>&#x6771;&#20140;&quot;&apos;</aValue></NS1:SetValue>"), "東京\"'"},
      {"single parameter under another name", plainHeaders,
       envelope("<NS1:SetValue><arg0 xsi:type=\"xsd:string\">positional</arg0></NS1:SetValue>"), "positional"},
      {"comments, processing instructions and an optional header entry",
       plainHeaders,
       "<?xml version=\"1.0\"?><!-- a client's banner -->" + kSoap11Open +
           "<SOAP-ENV:Header><t:Trace xmlns:t=\"urn:trace\" SOAP-ENV:mustUnderstand=\"0\">1</t:Trace>"
           "<t:Mine xmlns:t=\"urn:trace\" SOAP-ENV:mustUnderstand=\"1\" "
           "SOAP-ENV:actor=\"urn:some-other-node\"/></SOAP-ENV:Header>"
           "<SOAP-ENV:Body><!-- note --><?pi data?><NS1:SetValue><aValue>after comments</aValue>"
           "</NS1:SetValue></SOAP-ENV:Body></SOAP-ENV:Envelope>",
       "after comments"},
      {"UTF-16 body with byte-order mark",
       {"Content-Type: text/xml; charset=utf-16", "SOAPAction: \"urn:uIntf-IMyInterface#SetValue\""},
       utf16WithBom(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><s:Envelope "
                    u"xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><m:SetValue "
                    u"xmlns:m=\"urn:uIntf-IMyInterface\"><aValue>Grüße, 東京</aValue></m:SetValue>"
                    u"</s:Body></s:Envelope>"),
       "Grüße, 東京"},
      {"ISO-8859-1 declared in the document",
       plainHeaders,
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
           envelope("<NS1:SetValue><aValue>Gr\xFC\xDF" "e</aValue></NS1:SetValue>"),
       "Grüße"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A known other value first, so that a SetValue which answers 200 but stores nothing is
    // noticed; this matters most for the nil parameter, whose expected result is empty.
    setValue(port(), path1(), "before");
    // Sent to the second path and read back at the first, so each case also relies on the value
    // being shared between paths.
    HttpResponse response = soapPost(port(), kDemoServicePaths[1], c.body, c.headers);
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(readSoapReply(response.body).responseName, "SetValueResponse") << response.body;
    EXPECT_EQ(getValue(port(), path1()), c.stored);
  }
}

TEST_F(DemoServiceSoap, UnderstandsOtherClientsGetValueShapes) {
  // Set once for all cases, as GetValue leaves the value alone.
  setValue(port(), path1(), "stored");
  struct Case {
    const char* name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"open and close tags, whitespace, empty SOAPAction",
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n <soap:Body>\r\n  "
       "<tns:GetValue xmlns:tns=\"urn:uIntf-IMyInterface\"></tns:GetValue>\r\n </soap:Body>\r\n</soap:Envelope>"},
      {"an unexpected argument is ignored", envelope("<NS1:GetValue><extra>1</extra></NS1:GetValue>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response = soapPost(port(), kDemoServicePaths[2], c.body,
                                     std::vector<std::string>{"Content-Type: text/xml", "SOAPAction: \"\""});
    EXPECT_EQ(response.status, 200) << response.body;
    SoapReply reply = readSoapReply(response.body);
    EXPECT_EQ(reply.responseName, "GetValueResponse");
    EXPECT_EQ(reply.result, "stored");
  }
}

TEST_F(DemoServiceSoap, AnswersBadRequestsWithFaultsAndKeepsTheValue) {
  struct Case {
    const char* name;
    std::string body;
    std::string faultCode;
    std::string faultString;
    bool prefixOnly = false;  // the parser's own reason follows
  };
  // Expected for each message with a DOCTYPE, including the one that only names an external DTD
  // and uses no entity: the declaration itself is refused, whatever it contains.
  const std::string refused = "Document type declarations are not accepted in a SOAP message";
  const std::string notXml = "The request is not well-formed XML: ";
  std::string deep;
  // 5000 start tags and then 5000 end tags balance, so the markup has no mistake in it and only a
  // limit on depth can turn it down.
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  for (int i = 0; i < 5000; ++i) deep += "</a>";
  const std::string half = ourSetValueRequest("cut");
  // SetValue takes aValue by name or a single parameter under any name, so two parameters of other
  // names are refused. In the entity bomb, a is 10 characters, b 100, c 1000 and d 10000, which
  // would make the four references 40000. The dangling reference is written escaped and must be
  // echoed decoded, as '#a<b&]]>', in a reply that still parses. In the loop, r refers to itself;
  // the lookup has to end and reports the same Fault as a missing id.
  const std::vector<Case> cases = {
      {"unknown operation", envelope("<NS1:Explode/>"), "SOAP-ENV:Client",
       "Unknown operation 'Explode': IMyInterface offers GetValue and SetValue"},
      {"operation name in other case", envelope("<NS1:getvalue/>"), "SOAP-ENV:Client",
       "Unknown operation 'getvalue': IMyInterface offers GetValue and SetValue"},
      {"not XML", "hello", "SOAP-ENV:Client", notXml, true},
      {"empty body", "", "SOAP-ENV:Client", notXml, true},
      {"truncated envelope", half.substr(0, half.size() / 2), "SOAP-ENV:Client", notXml, true},
      // Not the "Premature end of data" on line 5 that the parser reports last.
      {"mismatched end tag", "<a>\n<b>\n</a>\n\n", "SOAP-ENV:Client",
       notXml + "Opening and ending tag mismatch: b line 2 and a (line 3)"},
      {"invalid UTF-8", envelope("<NS1:SetValue><aValue>\xC3\x28</aValue></NS1:SetValue>"), "SOAP-ENV:Client", notXml,
       true},
      {"nesting too deep", envelope("<NS1:SetValue><aValue>" + deep + "</aValue></NS1:SetValue>"), "SOAP-ENV:Client",
       notXml, true},
      {"internal entity",
       "<!DOCTYPE e [<!ENTITY x \"boom\">]>" + envelope("<NS1:SetValue><aValue>&x;</aValue></NS1:SetValue>"),
       "SOAP-ENV:Client", refused},
      {"external entity", "<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
                              envelope("<NS1:SetValue><aValue>&x;</aValue></NS1:SetValue>"),
       "SOAP-ENV:Client", refused},
      {"entity expansion bomb",
       "<!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>" +
           envelope("<NS1:SetValue><aValue>&d;&d;&d;&d;</aValue></NS1:SetValue>"),
       "SOAP-ENV:Client", refused},
      {"external DTD only",
       "<!DOCTYPE SOAP-ENV:Envelope SYSTEM \"http://127.0.0.1:9/x.dtd\">" + envelope("<NS1:GetValue/>"),
       "SOAP-ENV:Client", refused},
      {"document element is not an Envelope", "<GetValue xmlns=\"urn:uIntf-IMyInterface\"/>", "SOAP-ENV:Client",
       "The request is not a SOAP envelope: the document element is {urn:uIntf-IMyInterface}GetValue"},
      {"SOAP 1.2 envelope",
       "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><m:GetValue "
       "xmlns:m=\"urn:uIntf-IMyInterface\"/></e:Body></e:Envelope>",
       "SOAP-ENV:VersionMismatch",
       "Only SOAP 1.1 envelopes are understood; the Envelope is in the namespace "
       "'http://www.w3.org/2003/05/soap-envelope'"},
      {"no Body", kSoap11Open + "<SOAP-ENV:Header/></SOAP-ENV:Envelope>", "SOAP-ENV:Client",
       "The SOAP envelope has no Body"},
      {"empty Body", envelope("  "), "SOAP-ENV:Client", "The SOAP Body holds no operation element"},
      {"two Bodies", kSoap11Open + "<SOAP-ENV:Body><NS1:GetValue/></SOAP-ENV:Body><SOAP-ENV:Body/></SOAP-ENV:Envelope>",
       "SOAP-ENV:Client", "The SOAP envelope has more than one Body"},
      {"header entry that must be understood",
       kSoap11Open + "<SOAP-ENV:Header><t:Tx xmlns:t=\"urn:tx\" SOAP-ENV:mustUnderstand=\"1\"/></SOAP-ENV:Header>"
                     "<SOAP-ENV:Body><NS1:SetValue><aValue>x</aValue></NS1:SetValue></SOAP-ENV:Body>"
                     "</SOAP-ENV:Envelope>",
       "SOAP-ENV:MustUnderstand", "The header entry Tx must be understood, but this service understands no headers"},
      {"SetValue without parameter", envelope("<NS1:SetValue/>"), "SOAP-ENV:Client",
       "SetValue expects the parameter aValue"},
      {"SetValue with two unnamed parameters", envelope("<NS1:SetValue><a>1</a><b>2</b></NS1:SetValue>"),
       "SOAP-ENV:Client", "SetValue expects the parameter aValue"},
      {"dangling reference, special characters echoed safely",
       envelope("<NS1:SetValue><aValue href=\"#a&lt;b&amp;]]&gt;\"/></NS1:SetValue>"), "SOAP-ENV:Client",
       "The parameter aValue refers to '#a<b&]]>', which is not in the message"},
      {"reference loop", envelope("<NS1:SetValue><aValue href=\"#r\"/></NS1:SetValue><x id=\"r\" href=\"#r\"/>"),
       "SOAP-ENV:Client", "The parameter aValue refers to '#r', which is not in the message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because many of the bodies are SetValue calls: one that took
    // effect before the Fault would show at the end of its own case and not spill into the next.
    setValue(port(), path1(), "kept");
    HttpResponse response = soapPost(port(), path1(), c.body,
                                     std::vector<std::string>{"Content-Type: text/xml", "SOAPAction: \"\""});
    // SOAP 1.1 over HTTP sends a Fault with status 500 even when the client is at fault; the fault
    // code tells whose mistake it was.
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.header("Content-Type"), "text/xml; charset=utf-8");
    SoapReply reply = readSoapReply(response.body);
    ASSERT_TRUE(reply.wellFormed) << response.body;
    EXPECT_EQ(reply.responseName, "Fault");
    EXPECT_EQ(reply.responseNamespace, kEnvelopeNs);
    EXPECT_EQ(reply.faultCode, c.faultCode);
    if (c.prefixOnly)
      EXPECT_EQ(reply.faultString.substr(0, c.faultString.size()), c.faultString) << reply.faultString;
    else
      EXPECT_EQ(reply.faultString, c.faultString);
    // The external entity points at the password file, whose entries include one beginning with
    // "root:", so none of its content may have reached the reply.
    EXPECT_EQ(response.body.find("root:"), std::string::npos);
    EXPECT_EQ(getValue(port(), path1()), "kept");
  }
}

// A web page can make a browser POST text/plain, form data or multipart without asking the service
// first; none of them, and no POST without SOAPAction, is taken for a call.
TEST_F(DemoServiceSoap, RefusesPostsThatAreNoSoapCallWithAFault) {
  const std::string notXml = "A SOAP request must be sent with Content-Type text/xml";
  const std::string noAction = "A SOAP request must carry a SOAPAction header";
  const std::string action = "SOAPAction: \"urn:uIntf-IMyInterface#SetValue\"";
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    int status;
    std::string faultString;
  };
  // The media type must match as a whole, without regard to parameters such as charset: text/xmlx
  // is refused although it begins with text/xml. It is checked before SOAPAction, as the first
  // case lacks both and gets 415, not 400. A header spelled SOAP_Action does not count as
  // SOAPAction.
  const std::vector<Case> cases = {
      {"a cross-site simple request", {"Content-Type: text/plain", "Origin: http://evil.example"}, 415, notXml},
      {"plain text with SOAPAction", {"Content-Type: text/plain;charset=utf-8", action}, 415, notXml},
      {"form data", {"Content-Type: application/x-www-form-urlencoded", action}, 415, notXml},
      {"multipart", {"Content-Type: multipart/form-data; boundary=x", action}, 415, notXml},
      {"the SOAP 1.2 type", {"Content-Type: application/soap+xml", action}, 415, notXml},
      {"a longer type", {"Content-Type: text/xmlx", action}, 415, notXml},
      {"no content type", {"Content-Type:", action}, 415, notXml},
      {"text/xml without SOAPAction", {"Content-Type: text/xml; charset=utf-8"}, 400, noAction},
      {"text/xml with SOAP_Action", {"Content-Type: text/xml", "SOAP_Action: \"\""}, 400, noAction},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setValue(port(), path1(), "kept");
    // The body is a SetValue that would succeed with proper headers, so only the headers can cause
    // the refusal, and "forged" would be stored if the call were let through.
    HttpResponse response = soapPost(port(), path1(), ourSetValueRequest("forged"), c.headers);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("Content-Type"), "text/xml; charset=utf-8");
    SoapReply reply = readSoapReply(response.body);
    ASSERT_TRUE(reply.wellFormed) << response.body;
    EXPECT_EQ(reply.responseName, "Fault");
    EXPECT_EQ(reply.responseNamespace, kEnvelopeNs);
    EXPECT_EQ(reply.faultCode, "SOAP-ENV:Client");
    EXPECT_EQ(reply.faultString, c.faultString);
    EXPECT_EQ(getValue(port(), path1()), "kept");
  }
}

TEST_F(DemoServiceSoap, BoundsTheRequestBody) {
  const std::size_t limit = 4 * 1024 * 1024;
  // The size of everything around the value. The letters used to fill it need no escaping and take
  // one byte each, so a value of limit - frame bytes gives a request of exactly 4194304 bytes; the
  // assertion below confirms that before the result is relied on.
  const std::size_t frame = ourSetValueRequest("").size();
  const std::string atLimit = ourSetValueRequest(std::string(limit - frame, 'v'));
  ASSERT_EQ(atLimit.size(), limit);

  HttpResponse accepted = soapPost(port(), path1(), atLimit);
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(getValue(port(), path1()).size(), limit - frame);

  // One byte more than the limit, so together with the accepted request this pins the boundary
  // exactly: the limit itself is still allowed.
  const std::string overLimit = ourSetValueRequest(std::string(limit - frame + 1, 'w'));
  struct Case {
    const char* name;
    std::vector<std::string> headers;
  };
  // With an announced length the service can refuse from the headers alone; a chunked request
  // tells no total, so the bytes have to be counted as they arrive.
  const std::vector<Case> cases = {
      {"announced length", {"Content-Type: text/xml", "SOAPAction: \"\""}},
      {"chunked", {"Content-Type: text/xml", "SOAPAction: \"\"", "Transfer-Encoding: chunked"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse refusedResponse = soapPost(port(), path1(), overLimit, c.headers);
    EXPECT_EQ(refusedResponse.status, 413);
    // Unlike the refusals above, this answer is plain text and not a Fault envelope, so it is
    // compared directly.
    EXPECT_EQ(refusedResponse.body, "The request body exceeds the limit of 4194304 bytes\n");
    // The accepted value must still be there. It is one byte shorter than the refused one, so the
    // size alone tells them apart.
    EXPECT_EQ(getValue(port(), path1()).size(), limit - frame);
  }
}

}  // namespace
}  // namespace multisoap::test
