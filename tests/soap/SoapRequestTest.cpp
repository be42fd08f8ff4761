// The request document, byte for byte.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "extension/soap/SoapConverter.h"
#include "extension/soap/SoapErrors.h"
#include "tests/soap/ServiceFixture.h"

namespace multisoap {
namespace {

using test::kGetValueRequest;
using test::setValueRequest;

SoapCall getValueCall() { return SoapCall{"urn:uIntf-IMyInterface", "GetValue", {}}; }
SoapCall setValueCall(std::string_view value) {
  return SoapCall{"urn:uIntf-IMyInterface", "SetValue", {SoapArgument{"aValue", "string", value}}};
}

// What a peer's XML parser reads as the text of aValue.
std::string peerDecodedValue(const std::string& request) {
  // The size is passed along, so the parse does not depend on a terminating NUL, and
  // XML_PARSE_NONET keeps the parser from fetching anything over the network.
  xmlDoc* doc = xmlReadMemory(request.data(), static_cast<int>(request.size()), nullptr, nullptr, XML_PARSE_NONET);
  // Returned as text rather than thrown, so a broken document shows up as an ordinary mismatch in
  // the caller's EXPECT_EQ.
  if (doc == nullptr) return "<unparsable>";
  // Three first-child steps lead from the root element to aValue. This relies on a document
  // without blanks between the elements: whitespace there would be a text node of its own and
  // become the first child.
  xmlNode* value = xmlDocGetRootElement(doc)->children->children->children;
  xmlChar* text = xmlNodeGetContent(value);
  // Copied before the release below, because xmlNodeGetContent hands its caller a buffer of its
  // own that must go back through xmlFree.
  std::string out = reinterpret_cast<const char*>(text);
  xmlFree(text);
  xmlFreeDoc(doc);
  return out;
}

// GoogleTest builds a new fixture object for each test, so options or an encoding set on the
// converter in one test do not reach the next.
class SoapRequestTest : public test::ApartmentTest {
 protected:
  TSoapConverter converter;
};

TEST_F(SoapRequestTest, GetValueDocumentIsExact) {
  EXPECT_EQ(converter.buildRequest(getValueCall()), kGetValueRequest);
}

TEST_F(SoapRequestTest, SetValueCarriesTheTextAsCharacterData) {
  struct Case {
    const char* name;
    std::string value;
    std::string onTheWire;
  } cases[] = {
      {"plain", "abc", "abc"},
      {"empty gives an element without content", "", ""},
      {"markup characters", "a<b&c", "a&lt;b&amp;c"},
      {"quotes and greater-than", "\"'>", "\"'&gt;"},
      {"looks like markup", "<x/>&amp;", "&lt;x/&gt;&amp;amp;"},
      {"line ends survive the peer's normalisation", "a\r\nb\tc", "a&#13;\nb\tc"},
      {"non-Latin text stays UTF-8", "\xD0\x96 \xE6\xBC\xA2 \xF0\x9F\x98\x80", "\xD0\x96 \xE6\xBC\xA2 \xF0\x9F\x98\x80"},
      {"blanks are kept", "  ", "  "},
  };
  // Each value is checked twice: as exact bytes, and as what a parser makes of them. A bare CR LF
  // would be read back as a single LF, so the CR has to travel as &#13; for "a\r\nb\tc" to return
  // unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string request = converter.buildRequest(setValueCall(c.value));
    EXPECT_EQ(request, setValueRequest(c.onTheWire));
    EXPECT_EQ(peerDecodedValue(request), c.value);
  }
}

TEST_F(SoapRequestTest, TextXmlCannotCarryIsRefused) {
  // The explicit length 3 keeps the NUL inside the string; without it the literal would end after
  // "x", which is valid. The byte E9 opens a three-byte UTF-8 sequence that never follows.
  for (const std::string& bad : {std::string("a\x01"), std::string("caf\xE9"), std::string("x\0y", 3)}) {
    try {
      converter.buildRequest(setValueCall(bad));
      ADD_FAILURE() << "accepted";
    } catch (const EInvalidXmlText& e) {
      EXPECT_EQ(e.message(),
                "The text of parameter 'aValue' is not valid UTF-8 or contains characters that XML 1.0 cannot "
                "carry; nothing was sent");
    }
  }
}

TEST_F(SoapRequestTest, OptionsAndEncodingShapeTheDocument) {
  converter.Options.include(TSOAPConvertOption::soSendUntyped);
  EXPECT_NE(converter.buildRequest(setValueCall("v")).find("<aValue>v</aValue>"), std::string::npos);
  // The same converter serves the encoding checks below, so the option is taken out again first.
  converter.Options.exclude(TSOAPConvertOption::soSendUntyped);

  converter.Encoding = "UTF-8";
  // The declaration is exactly 38 characters long, so only the start of the document is compared
  // here.
  EXPECT_EQ(converter.buildRequest(getValueCall()).substr(0, 38), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  converter.Encoding = "ISO-8859-1";
  try {
    converter.buildRequest(getValueCall());
    ADD_FAILURE() << "accepted";
  } catch (const ESoapConvertError& e) {
    EXPECT_EQ(e.message(), "Unsupported request encoding 'ISO-8859-1' - requests are written as UTF-8 only");
  }
}

TEST_F(SoapRequestTest, OperationOfAnotherNamespaceGetsItsOwnPrefixDeclaration) {
  const std::string request = converter.buildRequest(SoapCall{"urn:other", "Op", {}});
  EXPECT_NE(request.find("<NS1:Op xmlns:NS1=\"urn:other\"/>"), std::string::npos);
  // A namespace the Envelope already declares is used under its prefix, not declared again.
  const std::string schema = converter.buildRequest(SoapCall{std::string(TSoapConverter::kSchemaNamespace), "Op", {}});
  EXPECT_NE(schema.find("<xsd:Op/>"), std::string::npos) << schema;
}

// A plain TEST without the apartment fixture. The assertion on inMultithreadedApartment() secures
// the precondition: on a thread already inside the apartment, the refusals checked below would not
// be put to the test.
TEST(SoapConverterApartmentTest, RefusesOutsideTheApartment) {
  TSoapConverter converter;
  ASSERT_FALSE(inMultithreadedApartment());
  try {
    converter.buildRequest(getValueCall());
    ADD_FAILURE() << "built outside the apartment";
  } catch (const EXmlUnavailable& e) {
    EXPECT_EQ(e.message(), "No XML document implementation is installed");
  }
  EXPECT_THROW(converter.decodeResponse(test::body(""), true, {"Result"}), EXmlUnavailable);
}

}  // namespace
}  // namespace multisoap
