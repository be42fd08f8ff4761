// Markup and script from every place outside text enters a page: it is shown as text, never run.
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "extension/web/SessionCookies.h"
#include "tests/http/ExtensionRawHttp.h"
#include "tests/http/ServerControllerPageText.h"
#include "tests/support/FakePeer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

// Sends markup into the host by many routes (paths, cookies, form fields, replies of the SOAP
// service) and checks that the page holds it only as text. Each route is tried twice, with the
// word "plain" and with the payload, and both pages are parsed by libxml2 and reduced to their
// elements and attribute names; a payload that became markup would make the two outlines differ.
// Where the page is meant to show the input, a reader function takes it out of the parsed page and
// it is compared with the text expected. Where it is not, no trace of the payload may remain.
const std::string kSession(kSessionCookieName);

// Frees the whole tree, so node pointers taken from a Document are valid only while it lives; the
// readers below return copied strings for that reason.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, DocFree>;

// The parser repairs bad markup instead of rejecting it, its complaints are silenced and it loads
// nothing over the network. The result may be null, which the callers check.
Document parseHtml(const std::string& html) {
  return Document(htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "utf-8",
                                 HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
}

// Every element with its attribute names, as a lenient browser parses the page. Text that breaks out
// of an attribute value, element text or a script adds elements or attributes here.
void appendStructure(const xmlNode* node, std::string& out) {
  // Walks the siblings at this level and recurses for children. For example, <p
  // class="a">hi<b>x</b></p> gives "<p class><b></></>".
  for (; node != nullptr; node = node->next) {
    // Text nodes are passed over, so a payload that stayed text leaves the outline unchanged.
    if (node->type != XML_ELEMENT_NODE) continue;
    out += '<';
    out += reinterpret_cast<const char*>(node->name);
    // Names only: attribute values may rightly differ between the plain and the hostile page.
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
      out += ' ';
      out += reinterpret_cast<const char*>(a->name);
    }
    out += '>';
    appendStructure(node->children, out);
    // The end mark keeps nesting visible: without it, a child and a following sibling would look
    // alike.
    out += "</>";
  }
}

std::string structureOf(const std::string& html) {
  const Document doc = parseHtml(html);
  std::string out;
  if (doc) appendStructure(xmlDocGetRootElement(doc.get()), out);
  return out;
}

std::string textOf(const xmlNode* node) {
  // libxml2 returns an allocated copy with entities already decoded, which has to be released with
  // xmlFree.
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

// Depth first in document order, starting with node itself and going on to its siblings. A null
// start gives null, so an empty document needs no check of its own. The result belongs to the
// document.
const xmlNode* findElement(const xmlNode* node, const std::function<bool(const xmlNode*)>& matches) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (matches(node)) return node;
    if (const xmlNode* inner = findElement(node->children, matches)) return inner;
  }
  return nullptr;
}

// A missing attribute and an empty one both give ""; hasAttribute tells them apart.
std::string attributeOf(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

bool named(const xmlNode* node, const char* tag) {
  return xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(tag)) == 0;
}

// The message of an error page: the text of its paragraph.
std::optional<std::string> errorMessageOf(const std::string& html) {
  const Document doc = parseHtml(html);
  if (!doc) return std::nullopt;
  const xmlNode* p = findElement(xmlDocGetRootElement(doc.get()), [](const xmlNode* n) { return named(n, "p"); });
  // No paragraph gives no value rather than "", so it cannot equal an expected text.
  if (p == nullptr) return std::nullopt;
  return textOf(p);
}

// The value of an edit box, as the browser's parser reads the attribute.
std::optional<std::string> editValueOf(const std::string& html, const std::string& name) {
  const Document doc = parseHtml(html);
  if (!doc) return std::nullopt;
  const xmlNode* input = findElement(xmlDocGetRootElement(doc.get()), [&](const xmlNode* n) {
    return named(n, "input") && attributeOf(n, "name") == name;
  });
  if (input == nullptr) return std::nullopt;
  return attributeOf(input, "value");
}

bool hasAttribute(const xmlNode* node, const char* name) {
  return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

// The alert text as the browser's parser reads the body's data attribute; none when the page carries
// any inline script, since the page script, loaded from its file, must be the only one.
std::optional<std::string> alertAttributeOf(const std::string& html) {
  const Document doc = parseHtml(html);
  if (!doc) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  const auto inlineScript = [](const xmlNode* n) { return named(n, "script") && !hasAttribute(n, "src"); };
  // Checked before the alert is read, so an inline script anywhere in the page makes the
  // comparison with the expected text fail.
  if (findElement(root, inlineScript) != nullptr) return std::nullopt;
  const xmlNode* body = findElement(root, [](const xmlNode* n) { return named(n, "body"); });
  if (body == nullptr || !hasAttribute(body, "data-ms-alert")) return std::nullopt;
  return attributeOf(body, "data-ms-alert");
}

std::string upper(std::string text) {
  // The cast to unsigned char matters: std::toupper is undefined for negative values, which bytes
  // above 127 can be as plain char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Lets the search for "<img" also find "<IMG", as the command path is shown in upper case.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string getValueReply(const std::string& value) {
  // Escaped for the envelope, so the markup reaches the extension as the value's text and not as
  // part of the reply's XML.
  return soapReply("<NS1:GetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"><return xsi:type=\"xsd:string\">" +
                   xmlEscape(value) + "</return></NS1:GetValueResponse>");
}

ScriptedReply answer(std::string bytes) {
  ScriptedReply reply;
  reply.bytes = std::move(bytes);
  return reply;
}

// Every trick at once: quotes of both kinds, a closing script tag, an event handler, an entity.
const std::string kMarkup = "x1\"'><script>alert(\"x1\")</script><img src=x onerror=alert(1)>&amp;</textarea>";
// The first segment of a path cannot hold a slash, a cookie value no semicolon.
const std::string kCommandMarkup = "x1\"'><img src=x onerror=alert(1)>&amp;";
// Leaves out the &amp; of the other payloads, because its semicolon would end the cookie's value.
const std::string kCookieMarkup = "x1\"'><script>alert(\"x1\")</script><img src=x onerror=alert(1)>";

// Percent-encodes all but unreserved characters, blanks included ("+" is a plus sign in a path).
std::string pathEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that c >> 4 stays within 0 to 15 as an index into kHex. For example, '<' is 0x3C
  // and becomes "%3C".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

class HostileInputHttp : public ::testing::Test {
 protected:
  HostileInputHttp() : host_(hostOptions(peer_.hostAndPort())) {}

  // A fresh session's first submission: this button pressed, this text in the first edit box.
  HttpResponse submitFresh(const std::string& button, const std::string& text1,
                           std::function<void(Browser&)> alter = {},
                           std::function<void(std::vector<std::pair<std::string, std::string>>&)> fields = {}) {
    Browser browser;
    const std::uint64_t page = startSession(browser, host_);
    // Runs after the session has started, so a cookie changed here replaces the one the host has
    // just set.
    if (alter) alter(browser);
    Submission s(button, page, text1);
    std::vector<std::pair<std::string, std::string>> posted = s.fields();
    // Runs on the finished field list, so a case can add to or overwrite what a browser would
    // post.
    if (fields) fields(posted);
    return browser.post(host_.url("EXEC"), posted);
  }

  // Declared before host_, which is built with its address.
  FakePeer peer_;
  ExtensionHost host_;
};

TEST_F(HostileInputHttp, MarkupFromOutsideIsShownAsTextAndNeverRuns) {
  using Shown = std::function<std::optional<std::string>(const std::string& html)>;
  const Shown errorText = errorMessageOf;
  const Shown edit1 = [](const std::string& html) { return editValueOf(html, "WebEdit1"); };
  const Shown alert = alertAttributeOf;
  struct Case {
    std::string name;
    std::string payload;
    std::function<HttpResponse(const std::string& payload)> send;
    // When set, it picks the payload out of the parsed page, and gives no value if the place it
    // looks for is absent.
    Shown shown;  // empty: the response shows nothing of the payload
    std::function<std::string(const std::string& payload)> expected;
    bool partOf = false;  // expected is a part of what is shown, not all of it
  };
  const Case cases[] = {
      {"command path, encoded", kCommandMarkup,
       [&](const std::string& p) { return Browser().get(host_.url(pathEncode(p))); }, errorText,
       [](const std::string& p) { return "Unrecognized Command: : " + upper(p) + ":"; }},
      {"command path, raw", "<script>alert(1)<",
       [&](const std::string& p) {
         // Sent over a plain socket, so the angle brackets are not percent-encoded on the way. The
         // slash of the closing tag ends the command's segment, which is why the payload stops at
         // "<" and the rest is added here.
         const RawReply raw = rawGet(host_.port(), "/multisoap/" + p + "/script>");
         HttpResponse response;
         response.status = raw.status;
         response.body = raw.body;
         return response;
       },
       errorText, [](const std::string& p) { return "Unrecognized Command: : " + upper(p) + ":"; }},
      {"built-in file name", kMarkup,
       [&](const std::string& p) { return Browser().get(host_.url("JS/" + pathEncode(p))); }, errorText,
       [](const std::string& p) { return "Resource JS/" + p + " not found."; }},
      {"static file name", kMarkup,
       [&](const std::string& p) { return Browser().get(host_.url("FILES/" + pathEncode(p))); }, nullptr, nullptr},
      {"session cookie", kCookieMarkup,
       [&](const std::string& p) { return submitFresh("", "", [&](Browser& b) { b.cookies[kSession] = p; }); },
       errorText, [](const std::string& p) { return "Resource " + p + " not found."; }},
      {"edit text", kMarkup, [&](const std::string& p) { return submitFresh("", p); }, edit1,
       [](const std::string& p) { return p; }},
      {"fault string", kMarkup + "\nsecond line",
       [&](const std::string& p) {
         // The peer is shared, so a case that needs a certain reply sets it on each send and does
         // not depend on the cases before it.
         peer_.setDefaultReply(answer(faultReply(p)));
         return submitFresh("WebButton2", "sent");
       },
       alert, [](const std::string& p) { return p; }},
      {"service value", kMarkup,
       [&](const std::string& p) {
         peer_.setDefaultReply(answer(getValueReply(p)));
         return submitFresh("WebButton1", "");
       },
       edit1, [](const std::string& p) { return p; }},
      {"reason phrase of the service's reply", kCommandMarkup,
       [&](const std::string& p) {
         peer_.setDefaultReply(answer(httpReply(404, p, "text/xml", "")));
         return submitFresh("WebButton2", "sent");
       },
       alert,
       [&](const std::string& p) {
         // The reason phrase is expected at the front of the alert, followed by the status and the
         // address called.
         return p + " (404) - 'http://" + peer_.hostAndPort() + "/demos/soap/location1/IMyInterface'";
       }},
      {"reply of the service that is not XML", kCommandMarkup,
       [&](const std::string& p) {
         // The payload is the whole body of a 200 reply. The alert says more than the payload, so
         // this row sets partOf.
         peer_.setDefaultReply(answer(httpReply(200, "OK", "text/xml", p)));
         return submitFresh("WebButton1", "kept");
       },
       alert, [](const std::string& p) { return p; }, true},
      {"pressed button name", kMarkup, [&](const std::string& p) { return submitFresh(p, ""); }, nullptr, nullptr},
      {"field name", kMarkup,
       [&](const std::string& p) {
         // The payload serves as both name and value of an extra field, and neither may show.
         return submitFresh("", "", {}, [&](auto& fields) { fields.emplace_back(p, p); });
       },
       nullptr, nullptr},
      {"page number", kMarkup,
       [&](const std::string& p) {
         // The page number is the last field of a submission. "plain" is no number either, so both
         // sends should take the same path.
         return submitFresh("", "", {}, [&](auto& fields) { fields.back().second = p; });
       },
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The baseline: the same route with a harmless word, giving the status and outline the hostile
    // page must match.
    const HttpResponse plain = c.send("plain");
    const HttpResponse hostile = c.send(c.payload);
    // Status 0 means no reply came at all; two failed exchanges would otherwise compare as equal.
    ASSERT_NE(hostile.status, 0) << hostile.error;
    EXPECT_EQ(hostile.status, plain.status);
    // Catches a payload that got out of its attribute or text in whatever form, without naming the
    // tags it might have produced.
    EXPECT_EQ(structureOf(hostile.body), structureOf(plain.body)) << hostile.body;
    EXPECT_EQ(hostile.body.find("<script>alert"), std::string::npos) << hostile.body;
    EXPECT_EQ(lower(hostile.body).find("<img"), std::string::npos) << hostile.body;
    if (c.shown && c.partOf) {
      // A missing place reads as "", which contains no payload, so the search fails as it should.
      EXPECT_NE(c.shown(hostile.body).value_or("").find(c.expected(c.payload)), std::string::npos) << hostile.body;
    } else if (c.shown) {
      // Compares an optional with a string, so a missing place is a failure too.
      EXPECT_EQ(c.shown(hostile.body), c.expected(c.payload)) << hostile.body;
    } else {
      // The payloads of the rows without a reader begin with "x1", so even a harmless remnant
      // would be found.
      EXPECT_EQ(lower(hostile.body).find("x1"), std::string::npos) << hostile.body;
    }
  }
}

}  // namespace
}  // namespace multisoap::test
