// The quick reader of plain replies: what it takes it must decode exactly as the full parser does,
// and everything it does not know it must leave to the full parser.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "extension/soap/PlainReplyDecoder.h"
#include "extension/soap/SoapConverter.h"
#include "extension/soap/SoapErrors.h"
#include "tests/soap/ServiceFixture.h"

namespace multisoap {
namespace {

using test::body;
using test::envelope;

// Names that mark the result element; case does not matter, as the RETURN row below shows.
const std::vector<std::string> kReturnParts{"Result", "Return"};

// What the converter makes of a reply: its value or its error message.
std::string converterDecode(const std::string& reply, bool wantResult = true) {
  try {
    // The prefixes keep an error apart from a value that happens to have the same text, so two
    // answers can be compared as plain strings.
    return "value:" + TSoapConverter().decodeResponse(reply, wantResult, kReturnParts);
  } catch (const Exception& e) {
    return "error:" + e.message();
  }
}

// The full parser's answer: a UTF-8 byte-order mark changes nothing for XML, but the quick reader
// takes ASCII only, so the converter decodes such a reply in full.
std::string fullDecode(const std::string& reply, bool wantResult = true) {
  return converterDecode("\xEF\xBB\xBF" + reply, wantResult);
}

// The random edits below start from this reply, so it must be one that the quick reader takes.
const std::string kDemoReply =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body><NS1:GetValueResponse "
    "xmlns:NS1=\"urn:uIntf-IMyInterface\"><return xsi:type=\"xsd:string\">benchmark value</return>"
    "</NS1:GetValueResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";

class PlainReplyDecoderTest : public test::ApartmentTest {};

// Each reply must be taken by the quick reader, and both readers must give the value in the table.
// A row that leaves out wantResult asks for a result.
TEST_F(PlainReplyDecoderTest, TakesPlainRepliesAndAgreesWithTheFullParser) {
  struct Case {
    const char* name;
    std::string reply;
    std::string value;
    bool wantResult = true;
  };
  // Text of blanks alone decodes to an empty string, while blanks around other text stay. An only
  // child is the result whatever its name, as with x giving q; among several children one must
  // bear a return name, so RETURN gives 2 and its neighbour x is passed over.
  const std::vector<Case> cases = {
      {"the demo service's reply", kDemoReply, "benchmark value"},
      {"predefined entities", body("<r><return>a&lt;b&amp;c&gt;&quot;&apos;</return></r>"), "a<b&c>\"'"},
      {"blanks only", body("<r><return> \t\n </return></r>"), ""},
      {"blanks around text stay", body("<r><return>  a b  </return></r>"), "  a b  "},
      {"empty element", body("<r><return/></r>"), ""},
      {"indented with tabs and line feeds", body("\n\t<r>\n\t\t<return>v</return>\n\t</r>\n"), "v"},
      {"RETURN among several", body("<r><x>1</x><RETURN>2</RETURN></r>"), "2"},
      {"default namespace, single quotes, standalone",
       "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>"
       "<Envelope xmlns='http://schemas.xmlsoap.org/soap/envelope/'><Body><r><x a = '\"'>q</x></r></Body></Envelope>",
       "q"},
      {"other elements beside the Body", envelope("<x/>text<SOAP-ENV:Body><r><y>v</y></r></SOAP-ENV:Body>"), "v"},
      {"SetValue ignores the content", body("<r><x/><y/></r>"), "", false},
      {"no declaration, blanks after the document", test::kEnvelopeOpen + "<b:Body xmlns:b=\"urn:b\"><r><return>v</return>"
                                                                      "</r></b:Body></SOAP-ENV:Envelope>\n \n",
       "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> plain = decodePlainReply(c.reply, c.wantResult, kReturnParts);
    // Must stop the test here, because the next line dereferences the optional.
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, c.value);
    EXPECT_EQ(fullDecode(c.reply, c.wantResult), "value:" + c.value);
  }
}

// An empty optional is not an error, only a reply handed on: some of these are sound XML with a
// value, others are faults or malformed, and the full parser tells which.
TEST_F(PlainReplyDecoderTest, LeavesEverythingElseToTheFullParser) {
  // Puts the content into the return element of an otherwise plain reply, so that the content
  // alone is the reason for the refusal.
  const auto result = [](const std::string& content) { return body("<r><return>" + content + "</return></r>"); };
  struct Case {
    const char* name;
    std::string reply;
  };
  // Several rows look plain but would decode wrongly if copied as they stand. An XML parser turns
  // CR LF into a line feed and a tab in an attribute into a blank. In "doubled local name" p and q
  // are bound to the same namespace, so p:a and q:a are one attribute given twice. The NUL row
  // passes its length, 3, or the string would end after the a.
  const std::vector<Case> cases = {
      {"character reference", result("&#65;")},
      {"unknown entity", result("&nbsp;")},
      {"CDATA section", result("<![CDATA[x]]>")},
      {"comment", result("a<!-- c -->b")},
      {"processing instruction", result("<?p x?>")},
      {"]]> in text", result("a]]>b")},
      {"carriage return", result("a\r\nb")},
      {"non-ASCII text", result("\xC3\xA9")},
      {"NUL byte", result(std::string("a\0b", 3))},
      {"child element", result("x<b>q</b>")},
      {"href", body("<r><return href=\"#r1\"/></r><v id=\"r1\">referenced</v>")},
      {"Header", envelope("<SOAP-ENV:Header><h mustUnderstand=\"1\"/></SOAP-ENV:Header><SOAP-ENV:Body/>")},
      {"Fault", body("<SOAP-ENV:Fault><faultstring>Value locked</faultstring></SOAP-ENV:Fault>")},
      {"second Body", envelope("<SOAP-ENV:Body><r><return>1</return></r></SOAP-ENV:Body><SOAP-ENV:Body/>")},
      {"no result element", body("<r><x>1</x><y>2</y></r>")},
      {"Envelope of another namespace", "<e:Envelope xmlns:e=\"urn:other\"><e:Body/></e:Envelope>"},
      {"undeclared prefix", body("<p:r><return>v</return></p:r>")},
      {"doubled attribute", body("<r a=\"1\" a=\"2\"><return>v</return></r>")},
      {"doubled local name", body("<r xmlns:p=\"urn:p\" xmlns:q=\"urn:p\" p:a=\"1\" q:a=\"2\"><return>v</return></r>")},
      {"attributes without a blank between", body("<r a=\"1\"b=\"2\"><return>v</return></r>")},
      {"empty namespace", body("<r xmlns:p=\"\"><return>v</return></r>")},
      {"tab in an attribute", body("<r xmlns:p=\"urn:\tp\"><return>v</return></r>")},
      {"mismatched end tag", body("<r><return>v</Return></r>")},
      {"text after the document", body("<r><return>v</return></r>") + "x"},
      {"second root", body("<r><return>v</return></r>") + "<x/>"},
      {"document type", "<!DOCTYPE x>" + body("<r><return>v</return></r>")},
      {"encoding other than UTF-8", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + test::kEnvelopeOpen +
                                        "<SOAP-ENV:Body><r><return>v</return></r></SOAP-ENV:Body></SOAP-ENV:Envelope>"},
      {"version 1.1", "<?xml version=\"1.1\"?>" + test::kEnvelopeOpen +
                          "<SOAP-ENV:Body><r><return>v</return></r></SOAP-ENV:Body></SOAP-ENV:Envelope>"},
      {"blank before the declaration", " " + body("<r><return>v</return></r>")},
      {"not XML", "Service unavailable"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decodePlainReply(c.reply, true, kReturnParts).has_value());
  }
}

// Random edits of the demo reply at the characters that carry XML's structure: whenever the quick
// reader takes the result, the full parser must give the same value.
TEST_F(PlainReplyDecoderTest, NeverTakesWhatTheFullParserDecodesOtherwise) {
  // Besides markup characters and blanks there are letters from names in the reply, so that edits
  // also change prefixes, attribute names and tags.
  const std::string alphabet = "<>/=\"' :&;!?-[]xmlnsRt\t\n#1";
  // The fixed seed repeats the same edits on each run.
  std::mt19937 random(20261222);
  int taken = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string reply = kDemoReply;
    // One to three edits leave many replies still readable, and the reply can never become empty,
    // which would make the modulus below zero.
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % reply.size();
      const char c = alphabet[random() % alphabet.size()];
      // Inserts, removes or overwrites one character. An overwrite may put back the same character
      // and change nothing.
      switch (random() % 3) {
        case 0: reply.insert(at, 1, c); break;
        case 1: reply.erase(at, 1); break;
        default: reply[at] = c; break;
      }
    }
    const std::optional<std::string> plain = decodePlainReply(reply, true, kReturnParts);
    // Handing a reply on is always allowed; only a reply that was taken can be wrong.
    if (!plain) continue;
    ++taken;
    // An error from the full parser begins with "error:" and cannot match, so this also fails if
    // the quick reader takes a malformed reply.
    ASSERT_EQ("value:" + *plain, fullDecode(reply)) << reply;
    // The converter is asked again without the byte-order mark, so its ordinary path must agree
    // with the full parser as well.
    ASSERT_EQ(converterDecode(reply), fullDecode(reply)) << reply;
  }
  EXPECT_GT(taken, 100);  // the edits must leave many replies plain, or this proves nothing
}

}  // namespace
}  // namespace multisoap
