/*
 * Builds SOAP requests for the demo service, posts them to a port on the loopback address and
 * reads the replies into plain fields. setValue and getValue chain these steps: a request builder
 * makes the body, soapPost adds headers and sends it, and getValue passes the response body to
 * readSoapReply. Replies are parsed with libxml rather than compared as text, so prefixes and
 * whitespace between elements do not matter to a test.
 */
#include "tests/servers/DemoServiceCalls.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

namespace multisoap::test {
namespace {

const char kEnvelopeOpen[] =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
const char kEnvelopeClose[] = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlCharDeleter {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlString = std::unique_ptr<xmlChar, XmlCharDeleter>;

std::string text(const xmlNode* node) {
  XmlString content(xmlNodeGetContent(node));
  return content ? reinterpret_cast<const char*>(content.get()) : "";
}

std::string name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// The search begins with the given node itself, so a caller moving on to the next element must
// pass node->next. Text and comments in between are skipped.
const xmlNode* firstElement(const xmlNode* node) {
  for (; node; node = node->next)
    if (node->type == XML_ELEMENT_NODE) return node;
  return nullptr;
}

}  // namespace

std::string escapeXml(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      // An XML parser turns a literal carriage return into a line feed, so only a character
      // reference brings it through unchanged.
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ourGetValueRequest() {
  return std::string(kEnvelopeOpen) + "<NS1:GetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"/>" +
         kEnvelopeClose;
}

std::string ourSetValueRequest(const std::string& value) {
  return std::string(kEnvelopeOpen) +
         "<NS1:SetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"><aValue xsi:type=\"xsd:string\">" +
         escapeXml(value) + "</aValue></NS1:SetValue>" + kEnvelopeClose;
}

HttpResponse soapPost(int port, const std::string& path, const std::string& body,
                      std::optional<std::vector<std::string>> headers) {
  HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + path;
  request.body = body;
  // An empty list counts as given and replaces the defaults with nothing; only an absent one
  // brings them in.
  if (headers) {
    request.headers = *headers;
  } else {
    // The operation is guessed from the body text, so a body naming neither operation is sent as
    // GetValue.
    std::string operation = body.find("SetValue") != std::string::npos ? "SetValue" : "GetValue";
    request.headers = {"SOAPAction: \"urn:uIntf-IMyInterface#" + operation + "\"", "Content-Type: text/xml",
                       "User-Agent: SOAP Runtime 1.2"};
  }
  return httpExchange(request);
}

void setValue(int port, const std::string& path, const std::string& value) {
  HttpResponse response = soapPost(port, path, ourSetValueRequest(value));
  EXPECT_EQ(response.status, 200) << response.error << response.body;
}

std::string getValue(int port, const std::string& path) {
  HttpResponse response = soapPost(port, path, ourGetValueRequest());
  // A failed expectation does not end the function, so the body is still read and a result,
  // possibly empty, is returned.
  EXPECT_EQ(response.status, 200) << response.error << response.body;
  return readSoapReply(response.body).result;
}

// Fills the reply step by step and returns early with the defaults for whatever was not reached.
// An unparsable document leaves wellFormed false, while an empty Body gives true with an empty
// responseName. The strings are copied out, because the tree is freed on return.
SoapReply readSoapReply(const std::string& xml) {
  SoapReply reply;
  std::unique_ptr<xmlDoc, DocDeleter> doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return reply;
  const xmlNode* envelope = xmlDocGetRootElement(doc.get());
  if (!envelope || name(envelope) != "Envelope" || !envelope->ns ||
      std::string(reinterpret_cast<const char*>(envelope->ns->href)) != kEnvelopeNs)
    return reply;
  const xmlNode* body = firstElement(envelope->children);
  if (!body || name(body) != "Body") return reply;
  reply.wellFormed = true;
  const xmlNode* response = firstElement(body->children);
  if (!response) return reply;
  reply.responseName = name(response);
  reply.responseNamespace = response->ns ? reinterpret_cast<const char*>(response->ns->href) : "";
  for (const xmlNode* child = firstElement(response->children); child; child = firstElement(child->next)) {
    ++reply.resultCount;
    // Children of a Fault are counted too, but leave the result fields empty: a faultcode and a
    // faultstring give resultCount 2 and an empty result.
    if (reply.responseName == "Fault") {
      if (name(child) == "faultcode") reply.faultCode = text(child);
      if (name(child) == "faultstring") reply.faultString = text(child);
      continue;
    }
    // With several children the last one wins, so resultCount is what shows that there was more
    // than one.
    reply.resultName = name(child);
    reply.result = text(child);
    XmlString type(xmlGetNsProp(child, reinterpret_cast<const xmlChar*>("type"),
                                reinterpret_cast<const xmlChar*>("http://www.w3.org/2001/XMLSchema-instance")));
    reply.resultType = type ? reinterpret_cast<const char*>(type.get()) : "";
  }
  return reply;
}

}  // namespace multisoap::test
