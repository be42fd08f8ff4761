// Decoding reply documents into a value or the specified failure.
#include <gtest/gtest.h>

#include <functional>

#include "extension/soap/SoapConverter.h"
#include "extension/soap/SoapErrors.h"
#include "tests/soap/ServiceFixture.h"

namespace multisoap {
namespace {

using test::body;
using test::envelope;

// Feeds literal reply documents to TSoapConverter::decodeResponse and compares the result with an
// expected kind and text. decode turns three exception types into an Outcome, so a table row
// states a failure in the same form as a value. Rows given to run are repeated for each entry of
// kShapes, which changes the layout or encoding of a reply but not the expectation. Tests whose
// documents must keep their exact bytes or line breaks go around run.
const std::vector<std::string> kReturnParts{"Result", "Return"};

enum class Kind { Value, ConvertError, RemoteFault, ParseError };

struct Outcome {
  Kind kind;
  std::string text;  // the value, or the exception's message
};

// Builds a new converter for each reply, so no state passes from one case to the next. An
// exception of another type is not caught here and makes GoogleTest fail the test.
Outcome decode(const std::string& reply, bool wantResult = true) {
  try {
    return {Kind::Value, TSoapConverter().decodeResponse(reply, wantResult, kReturnParts)};
  } catch (const ESoapConvertError& e) {
    return {Kind::ConvertError, e.message()};
  } catch (const ERemoteFault& e) {
    return {Kind::RemoteFault, e.message()};
  } catch (const EXmlParseError& e) {
    return {Kind::ParseError, e.message()};
  }
}

// Decodes one UTF-8 sequence per round. The input must be well-formed: lead and continuation bytes
// are not checked, and a sequence cut off at the end would be read past the string.
std::string toUtf16LittleEndian(const std::string& utf8) {
  // This byte-order mark is what tells the parser that the text is UTF-16, because the declaration
  // written by test::envelope names no encoding.
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    // Each continuation byte adds six bits: E6 BC A2 starts as 0x6, becomes 0x1BC with BC and
    // 0x6F22 with A2.
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    const auto unit = [&out](char32_t u) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>((u >> 8) & 0xFF);
    };
    // Code points above 0xFFFF need a surrogate pair. For U+1F600 the offset is 0xF600; its upper
    // bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// Resumes behind the inserted text, so a replacement that contains the pattern is not matched
// again. The pattern must not be empty: it would match at each resume point and the loop would not
// end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The same document in the shapes a peer may send: white space between elements is dropped by the
// decoder, and the encoding is the document's own affair.
const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> kShapes = {
    {"compact", [](const std::string& s) { return s; }},
    {"indented", [](const std::string& s) { return replaceAll(s, "><", ">\n    <"); }},
    {"CR LF between elements", [](const std::string& s) { return replaceAll(s, "><", ">\r\n<"); }},
    {"UTF-8 byte-order mark", [](const std::string& s) { return "\xEF\xBB\xBF" + s; }},
    {"UTF-16", [](const std::string& s) { return toUtf16LittleEndian(s); }},
};

// The text must hold for each shape of the reply. A message that quotes the document is therefore
// written in compact form, even though the indented reply has line breaks in it.
struct Case {
  const char* name;
  std::string reply;
  Kind kind;
  std::string text;
};

class ReplyDecoderTest : public test::ApartmentTest {
 protected:
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      for (const auto& [shapeName, shape] : kShapes) {
        SCOPED_TRACE(std::string(c.name) + " / " + shapeName);
        const Outcome outcome = decode(shape(c.reply));
        EXPECT_EQ(static_cast<int>(outcome.kind), static_cast<int>(c.kind));
        EXPECT_EQ(outcome.text, c.text);
      }
    }
  }
};

// A single child of the response element is the result whatever its name. With several children,
// one whose local name matches a return part is taken, ignoring case and prefix. With no match, or
// no child, decoding fails and the message quotes the response element.
TEST_F(ReplyDecoderTest, ResultElementChoiceAndValue) {
  // In the sibling row two elements have the id a, and the one beside the result is taken before
  // the one in the Body. If the id is missing or the href is empty, the element's own content
  // stands. In the CDATA row the indented shape puts a line break on both sides of the section;
  // the expected text shows that this white space is dropped.
  run({
      {"one child of any name", body("<r><anything>abc</anything></r>"), Kind::Value, "abc"},
      {"RETURN among several", body("<r><x>1</x><RETURN>2</RETURN></r>"), Kind::Value, "2"},
      {"first return part wins", body("<r><a/><result>r</result><Return>q</Return></r>"), Kind::Value, "r"},
      {"namespaced result", body("<r xmlns:p=\"urn:p\"><p:x/><p:Result>v</p:Result></r>"), Kind::Value, "v"},
      {"no result among several", body("<r><x>1</x><y>2</y></r>"), Kind::ConvertError,
       "SOAP Response Packet: result element expected, received \"<r><x>1</x><y>2</y></r>\""},
      {"response without children", body("<r/>"), Kind::ConvertError,
       "SOAP Response Packet: result element expected, received \"<r/>\""},
      {"CDATA comes back with its markup", body("<r><return><![CDATA[<b>&]]></return></r>"), Kind::Value,
       "<![CDATA[<b>&]]>"},
      {"child elements come back as XML", body("<r><return>x<b a=\"1\">q</b></return></r>"), Kind::Value,
       "x<b a=\"1\">q</b>"},
      {"references are decoded", body("<r><return>a&amp;b&lt;&#x263A;</return></r>"), Kind::Value,
       "a&b<\xE2\x98\xBA"},
      {"blanks only", body("<r><return>   </return></r>"), Kind::Value, ""},
      {"blanks around text stay", body("<r><return>  a b  </return></r>"), Kind::Value, "  a b  "},
      {"empty element", body("<r><return/></r>"), Kind::Value, ""},
      {"nil marker is just no content",
       body("<r><return xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"true\"/></r>"), Kind::Value,
       ""},
      {"xsi:type not checked", body("<r><return xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                    "xsi:type=\"xsd:int\">text</return></r>"),
       Kind::Value, "text"},
      {"non-Latin text", body("<r><return>\xD0\x96\xE6\xBC\xA2\xF0\x9F\x98\x80</return></r>"), Kind::Value,
       "\xD0\x96\xE6\xBC\xA2\xF0\x9F\x98\x80"},
      {"href to a child of the Body", body("<r><return href=\"#r1\"/></r><v id=\"r1\">referenced</v>"),
       Kind::Value, "referenced"},
      {"href to a sibling", body("<r><return href=\"#a\"/><x id=\"a\">near</x></r><x id=\"a\">far</x>"),
       Kind::Value, "near"},
      {"href not found keeps the element", body("<r><return href=\"#nowhere\">own</return></r>"), Kind::Value,
       "own"},
      {"empty href is ignored", body("<r><return href=\"\">own</return></r>"), Kind::Value, "own"},
      {"comment before the response element",
       body("<!-- note --><r><return>v</return></r>"), Kind::Value, "v"},
  });
}

// A missing or empty Body gives an empty value, while an Envelope without a child element is
// refused, as is a second Header or Body. Header and Body may be in any namespace, but the
// document element must match in namespace and case.
TEST_F(ReplyDecoderTest, EnvelopeRules) {
  const std::string soap = "http://schemas.xmlsoap.org/soap/envelope/";
  // A header entry marked mustUnderstand ends in ERemoteFault, the same type as a Fault sent by
  // the peer. The values 1 and TRUE both count, with or without the envelope prefix on the
  // attribute, and the message gives the local name, so t:Session appears as Session.
  run({
      {"empty Body", body(""), Kind::Value, ""},
      {"no Body", envelope("<SOAP-ENV:Header/>"), Kind::Value, ""},
      {"Body and Header in any namespace", envelope("<h:Header xmlns:h=\"urn:h\"/><b:Body xmlns:b=\"urn:b\">"
                                                     "<r><return>v</return></r></b:Body>"),
       Kind::Value, "v"},
      {"other elements are ignored", envelope("<Extra/><SOAP-ENV:Body><r><x>v</x></r></SOAP-ENV:Body>"), Kind::Value,
       "v"},
      {"Envelope of another namespace",
       "<e:Envelope xmlns:e=\"urn:other\"><e:Body/></e:Envelope>", Kind::ConvertError,
       "DocumentElement " + soap + ":Envelope expected, urn:other:Envelope found"},
      {"Envelope without namespace", "<Envelope><Body/></Envelope>", Kind::ConvertError,
       "DocumentElement " + soap + ":Envelope expected, :Envelope found"},
      {"name compared with case", "<e:envelope xmlns:e=\"" + soap + "\"/>", Kind::ConvertError,
       "DocumentElement " + soap + ":Envelope expected, " + soap + ":envelope found"},
      {"Envelope without children", envelope(""), Kind::ConvertError, "Invalid SOAP response"},
      {"Envelope with blanks only", envelope("  \n  "), Kind::ConvertError, "Invalid SOAP response"},
      {"second Header", envelope("<SOAP-ENV:Header/><SOAP-ENV:Header/><SOAP-ENV:Body/>"), Kind::ConvertError,
       "Invalid SOAP response"},
      {"second Body", envelope("<SOAP-ENV:Body/><SOAP-ENV:Body/>"), Kind::ConvertError, "Invalid SOAP response"},
      {"mustUnderstand 1", envelope("<SOAP-ENV:Header><t:Session xmlns:t=\"urn:t\" mustUnderstand=\"1\"/>"
                                    "</SOAP-ENV:Header><SOAP-ENV:Body/>"),
       Kind::RemoteFault, "Soap header Session with attribute 'mustUnderstand' set to true was not handled"},
      {"mustUnderstand TRUE in the envelope namespace",
       envelope("<SOAP-ENV:Header><Tx SOAP-ENV:mustUnderstand=\"TRUE\"/></SOAP-ENV:Header><SOAP-ENV:Body/>"),
       Kind::RemoteFault, "Soap header Tx with attribute 'mustUnderstand' set to true was not handled"},
      {"mustUnderstand 0 is ignored",
       envelope("<SOAP-ENV:Header><Tx mustUnderstand=\"0\"/></SOAP-ENV:Header><SOAP-ENV:Body><r><x>v</x></r>"
                "</SOAP-ENV:Body>"),
       Kind::Value, "v"},
      {"Fault", body("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>Value locked</faultstring>"
                     "</SOAP-ENV:Fault>"),
       Kind::RemoteFault, "Value locked"},
      {"Fault without faultstring", body("<SOAP-ENV:Fault><faultcode>x</faultcode></SOAP-ENV:Fault>"),
       Kind::RemoteFault, ""},
      {"Fault children by name ignoring case and namespace, last wins",
       body("<SOAP-ENV:Fault><FaultString>first</FaultString><q:FAULTSTRING xmlns:q=\"urn:q\">last</q:FAULTSTRING>"
            "</SOAP-ENV:Fault>"),
       Kind::RemoteFault, "last"},
  });
}

TEST_F(ReplyDecoderTest, FaultCarriesCodeActorAndDetailXml) {
  try {
    // Called directly because Outcome keeps the message but not the code, actor or detail. Passing
    // false also shows that a Fault is raised when no value is wanted.
    TSoapConverter().decodeResponse(
        body("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>bad</faultstring>"
             "<faultactor>urn:actor</faultactor><detail><e:Why xmlns:e=\"urn:e\">because</e:Why></detail>"
             "</SOAP-ENV:Fault>"),
        false, kReturnParts);
    ADD_FAILURE() << "no fault raised";
  } catch (const ERemoteFault& e) {
    EXPECT_EQ(e.message(), "bad");
    EXPECT_EQ(e.faultCode(), "SOAP-ENV:Client");
    EXPECT_EQ(e.faultActor(), "urn:actor");
    EXPECT_EQ(e.faultDetail(), "<detail><e:Why xmlns:e=\"urn:e\">because</e:Why></detail>");
  }
}

TEST_F(ReplyDecoderTest, SetValueChecksTheEnvelopeButIgnoresTheContent) {
  // Neither child is a return part, so the same reply with wantResult true ends in a convert
  // error.
  EXPECT_EQ(decode(body("<r><x>1</x><y>2</y></r>"), false).kind, Kind::Value);
  EXPECT_EQ(decode(body("<SOAP-ENV:Fault><faultstring>no</faultstring></SOAP-ENV:Fault>"), false).text, "no");
  EXPECT_EQ(decode(envelope(""), false).text, "Invalid SOAP response");
}

// The message has three parts joined by CR LF: the parser's reason, the line number counted from
// 1, and the source text of that line.
TEST_F(ReplyDecoderTest, MalformedRepliesGiveTheParserReasonLineAndSource) {
  const Outcome notXml = decode("this is not XML");
  EXPECT_EQ(static_cast<int>(notXml.kind), static_cast<int>(Kind::ParseError));
  EXPECT_EQ(notXml.text, "Start tag expected, '<' not found\r\nLine: 1\r\nthis is not XML");

  // The third source line has 67 characters: 3 for the b tag, 60 x and 4 for the end tag. The
  // message keeps the first 40, hence 37 x.
  const std::string longLine(60, 'x');
  const Outcome third = decode("<?xml version=\"1.0\"?>\n<a>\n<b>" + longLine + "</c>\n</a>");
  EXPECT_EQ(static_cast<int>(third.kind), static_cast<int>(Kind::ParseError));
  EXPECT_NE(third.text.find("\r\nLine: 3\r\n<b>" + longLine.substr(0, 37)), std::string::npos) << third.text;
  // Proves that nothing follows the shortened line; the search above would also accept a longer
  // one.
  EXPECT_EQ(third.text.substr(third.text.size() - 40), "<b>" + longLine.substr(0, 37));

  // The parser reads on past a mismatch and ends with "Premature end of data" after the last line;
  // the cause and its line are what the message names.
  EXPECT_EQ(decode("<a>\n<b>\n</a>\n\n").text, "Opening and ending tag mismatch: b line 2 and a\r\nLine: 3\r\n</a>");

  // Hides the Case of the enclosing namespace, since these rows share one expected kind and give
  // just the start of the message. The external entity row goes further and states the line number
  // and the first 40 characters of its source line, up to the third slash.
  struct Case {
    const char* name;
    std::string reply;
    std::string reasonStart;
  } cases[] = {
      {"empty", "", "Document is empty"},
      {"truncated", test::kEnvelopeOpen + "<SOAP-ENV:Body><r><return>abc", "Premature end of data in tag return"},
      {"mismatched end tag", body("<r><return>abc</r>"), "Opening and ending tag mismatch: return line 1 and r"},
      {"invalid UTF-8", body("<r><return>caf\xE9</return></r>"), "Input is not proper UTF-8"},
      {"undeclared entity", body("<r><return>&ouml;</return></r>"), "Entity 'ouml' not defined"},
      {"document type with entities", "<!DOCTYPE e [<!ENTITY a \"b\">]>" + body("<r><x>&a;</x></r>"),
       "Document type declarations are not accepted in SOAP replies"},
      {"external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<e>&x;</e>",
       "Document type declarations are not accepted in SOAP replies\r\nLine: 2\r\n<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///"},
      {"billion laughs",
       "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><l>&d;&d;</l>",
       "Document type declarations are not accepted"},
      {"external DTD", "<!DOCTYPE e SYSTEM \"http://127.0.0.1:9/x.dtd\"><e/>",
       "Document type declarations are not accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = decode(c.reply);
    EXPECT_EQ(static_cast<int>(outcome.kind), static_cast<int>(Kind::ParseError));
    EXPECT_EQ(outcome.text.substr(0, c.reasonStart.size()), c.reasonStart);
    EXPECT_NE(outcome.text.find("\r\nLine: "), std::string::npos);
  }
}

TEST_F(ReplyDecoderTest, DeepNestingIsRefusedWithoutCrashing) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<d>";
  const Outcome outcome = decode(body("<r><return>" + deep + "</return></r>"));
  EXPECT_EQ(static_cast<int>(outcome.kind), static_cast<int>(Kind::ParseError));

  // Within the parser's depth limit, the markup comes back whole.
  std::string nested, closing;
  // The comma puts both appends into the loop body, so start and end tags match in number.
  // Envelope, Body, r and return bring the depth to 204.
  for (int i = 0; i < 200; ++i) nested += "<d>", closing += "</d>";
  EXPECT_EQ(decode(body("<r><return>" + nested + "x" + closing + "</return></r>")).text, nested + "x" + closing);
}

TEST_F(ReplyDecoderTest, DeclaredEncodingIsHonoured) {
  // Put together by hand because test::envelope writes a declaration without an encoding, under
  // which a lone E9 byte is refused as invalid UTF-8. Declared as ISO-8859-1 it is U+00E9 and
  // comes back as C3 A9.
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + test::kEnvelopeOpen +
                             "<SOAP-ENV:Body><r><x>caf\xE9</x></r></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  EXPECT_EQ(decode(latin1).text, "caf\xC3\xA9");
}

}  // namespace
}  // namespace multisoap
