// demo-service's WSDL at PATH?wsdl: what a SOAP client importing it finds, and the address it names.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestServers.h"
#include "tests/servers/DemoServiceCalls.h"

namespace multisoap::test {
namespace {

// Both the target namespace of the WSDL and the part before "#" in each SOAPAction.
constexpr char kService[] = "urn:uIntf-IMyInterface";
constexpr char kEncoding[] = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr char kSchema[] = "http://www.w3.org/2001/XMLSchema";

// libxml2 allocates its objects in C, so each kind needs its own free function. unique_ptr does
// not call a deleter for a null pointer.
struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XPathContextDeleter {
  void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectDeleter {
  void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

// A parsed WSDL queried by XPath with the prefixes wsdl, soap and xsd.
class Wsdl {
 public:
  // XML_PARSE_NONET keeps the parser from fetching anything over the network. Text that does not
  // parse leaves both pointers null, so check parsed() before running a query.
  explicit Wsdl(const std::string& text)
      : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET)) {
    if (!doc_) return;
    context_.reset(xmlXPathNewContext(doc_.get()));
    // Prefixes in a query are looked up in the context, so queries work whatever prefixes the
    // document itself declares.
    xmlXPathRegisterNs(context_.get(), BAD_CAST "wsdl", BAD_CAST "http://schemas.xmlsoap.org/wsdl/");
    xmlXPathRegisterNs(context_.get(), BAD_CAST "soap", BAD_CAST "http://schemas.xmlsoap.org/wsdl/soap/");
  }
  bool parsed() const { return doc_ != nullptr; }

  // The string value of an XPath expression ("" when it selects nothing).
  std::string text(const std::string& xpath) const {
    // string() takes the first selected node in document order, so a missing attribute and an
    // empty one both read as "".
    std::unique_ptr<xmlXPathObject, XPathObjectDeleter> result(
        xmlXPathEvalExpression(BAD_CAST("string(" + xpath + ")").c_str(), context_.get()));
    return result && result->stringval ? reinterpret_cast<const char*>(result->stringval) : "";
  }
  // The number makes a round trip through text: 2 becomes "2.000000" and is read back as 2.0. An
  // expression that cannot be evaluated gives -1, which no real count equals.
  double count(const std::string& xpath) const { return std::stod(textOf("count(" + xpath + ")")); }

  // A QName attribute resolved against the namespaces in scope: "{uri}local".
  std::string qname(const std::string& xpath) const {
    std::unique_ptr<xmlXPathObject, XPathObjectDeleter> result(
        xmlXPathEvalExpression(BAD_CAST xpath.c_str(), context_.get()));
    // Anything but exactly one node gives a text without braces, which cannot equal an expected
    // "{uri}local".
    if (!result || !result->nodesetval || result->nodesetval->nodeNr != 1) return "(not one node)";
    xmlNode* attr = result->nodesetval->nodeTab[0];
    xmlChar* raw = xmlNodeGetContent(attr);
    // Copied into a string first, because the buffer from xmlNodeGetContent belongs to the caller
    // and is freed next.
    std::string value = raw ? reinterpret_cast<const char*>(raw) : "";
    xmlFree(raw);
    auto colon = value.find(':');
    std::string prefix = colon == std::string::npos ? "" : value.substr(0, colon);
    // The search starts at the element carrying the attribute and climbs to its ancestors. A null
    // prefix asks for the default namespace.
    xmlNs* ns = xmlSearchNs(doc_.get(), attr->parent, prefix.empty() ? nullptr : BAD_CAST prefix.c_str());
    // For "a:b" the colon is at 1 and the local part starts at 2. Without a colon, npos + 1 wraps
    // to 0 and the whole value is the local part.
    return "{" + std::string(ns ? reinterpret_cast<const char*>(ns->href) : "") + "}" + value.substr(colon + 1);
  }

 private:
  std::string textOf(const std::string& expression) const {
    std::unique_ptr<xmlXPathObject, XPathObjectDeleter> result(
        xmlXPathEvalExpression(BAD_CAST expression.c_str(), context_.get()));
    return result ? std::to_string(xmlXPathCastToNumber(result.get())) : "-1";
  }
  // Declared before context_, so the context, which points into the document, is destroyed first.
  std::unique_ptr<xmlDoc, DocDeleter> doc_;
  std::unique_ptr<xmlXPathContext, XPathContextDeleter> context_;
};

class DemoServiceWsdl : public ::testing::Test {
 protected:
  HttpResponse get(const std::string& pathAndQuery, std::vector<std::string> headers = {}) {
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(service_.port()) + pathAndQuery;
    request.headers = std::move(headers);
    return httpExchange(request);
  }
  // GoogleTest builds a new fixture for each test, so each one gets its own service.
  DemoService service_;
};

TEST_F(DemoServiceWsdl, DescribesTheServiceForAnySoapClient) {
  for (const auto& path : kDemoServicePaths) {
    for (const std::string query : {"?wsdl", "?WSDL"}) {
      SCOPED_TRACE(path + query);
      HttpResponse reply = get(path + query);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.header("Content-Type"), "text/xml; charset=utf-8");
      Wsdl wsdl(reply.body);
      // Must stop the test here: the queries below need the context that only a parsed document
      // has.
      ASSERT_TRUE(wsdl.parsed()) << reply.body;
      EXPECT_EQ(wsdl.text("/wsdl:definitions/@targetNamespace"), kService);

      // The port type: GetValue() returns a string, SetValue(aValue) returns nothing.
      const std::string portType = "/wsdl:definitions/wsdl:portType[@name='IMyInterface']";
      EXPECT_EQ(wsdl.count(portType + "/wsdl:operation"), 2);
      // Follows an operation's message attribute to the message it names, and returns an XPath for
      // that message. The namespace is compared with its braces. For "(not one node)" there is no
      // brace, npos + 1 is 0, and the comparison of "" with the service namespace fails.
      auto message = [&](const std::string& operation, const std::string& direction) {
        std::string name = wsdl.qname(portType + "/wsdl:operation[@name='" + operation + "']/wsdl:" + direction +
                                      "/@message");
        EXPECT_EQ(name.substr(0, name.find('}') + 1), std::string("{") + kService + "}");
        return "/wsdl:definitions/wsdl:message[@name='" + name.substr(name.find('}') + 1) + "']";
      };
      const std::string getIn = message("GetValue", "input");
      const std::string getOut = message("GetValue", "output");
      const std::string setIn = message("SetValue", "input");
      const std::string setOut = message("SetValue", "output");
      // Checked before counting parts, since zero parts would also be the count for a message that
      // does not exist. The same goes for the SetValue output below.
      EXPECT_EQ(wsdl.count(getIn), 1);
      EXPECT_EQ(wsdl.count(getIn + "/wsdl:part"), 0);
      EXPECT_EQ(wsdl.count(getOut + "/wsdl:part"), 1);
      EXPECT_EQ(wsdl.text(getOut + "/wsdl:part/@name"), "return");
      // Compared by namespace URI, so the document may bind any prefix to XML Schema.
      EXPECT_EQ(wsdl.qname(getOut + "/wsdl:part/@type"), std::string("{") + kSchema + "}string");
      EXPECT_EQ(wsdl.count(setIn + "/wsdl:part"), 1);
      EXPECT_EQ(wsdl.text(setIn + "/wsdl:part/@name"), "aValue");
      EXPECT_EQ(wsdl.qname(setIn + "/wsdl:part/@type"), std::string("{") + kSchema + "}string");
      EXPECT_EQ(wsdl.count(setOut), 1);
      EXPECT_EQ(wsdl.count(setOut + "/wsdl:part"), 0);

      // The binding: RPC over HTTP, SOAP encoding in the service namespace, the SOAPActions.
      const std::string binding = "/wsdl:definitions/wsdl:binding";
      EXPECT_EQ(wsdl.count(binding), 1);
      EXPECT_EQ(wsdl.qname(binding + "/@type"), std::string("{") + kService + "}IMyInterface");
      EXPECT_EQ(wsdl.text(binding + "/soap:binding/@style"), "rpc");
      EXPECT_EQ(wsdl.text(binding + "/soap:binding/@transport"), "http://schemas.xmlsoap.org/soap/http");
      for (const std::string operation : {"GetValue", "SetValue"}) {
        SCOPED_TRACE(operation);
        const std::string op = binding + "/wsdl:operation[@name='" + operation + "']";
        // For GetValue this is "urn:uIntf-IMyInterface#GetValue".
        EXPECT_EQ(wsdl.text(op + "/soap:operation/@soapAction"), std::string(kService) + "#" + operation);
        for (const std::string direction : {"input", "output"}) {
          const std::string body = op + "/wsdl:" + direction + "/soap:body";
          EXPECT_EQ(wsdl.text(body + "/@use"), "encoded");
          EXPECT_EQ(wsdl.text(body + "/@encodingStyle"), kEncoding);
          EXPECT_EQ(wsdl.text(body + "/@namespace"), kService);
        }
      }
      // The port refers to the binding by qualified name, while the binding's own name attribute
      // is only the local part, so the namespace is put in front to compare them.
      EXPECT_EQ(wsdl.qname("/wsdl:definitions/wsdl:service/wsdl:port/@binding"),
                std::string("{") + kService + "}" + wsdl.text(binding + "/@name"));
      EXPECT_EQ(wsdl.text("/wsdl:definitions/wsdl:service/wsdl:port/soap:address/@location"),
                "http://127.0.0.1:" + std::to_string(service_.port()) + path);
    }
  }
}

TEST_F(DemoServiceWsdl, NamesTheAddressItWasAskedUnder) {
  const std::string path = kDemoServicePaths[1];
  // The address expected whenever the Host header cannot be used: the one the service listens on.
  const std::string listening = "http://127.0.0.1:" + std::to_string(service_.port()) + path;
  struct Case {
    const char* name;
    std::string host;  // the Host header sent
    std::string location;
  };
  // The first four hosts are well formed and come back in the location; the others fall back to
  // the listening address. 65536 is one above the highest port number.
  const std::vector<Case> cases = {
      {"a name with a port", "soap.example.com:8080", "http://soap.example.com:8080" + path},
      {"a name alone", "example.com", "http://example.com" + path},
      {"an IPv4 address", "10.1.2.3:5101", "http://10.1.2.3:5101" + path},
      {"an IPv6 address", "[::1]:5101", "http://[::1]:5101" + path},
      {"markup", "x\"><script>alert(1)</script>", listening},
      {"a quote and an ampersand", "a'b&c", listening},
      {"a path", "example.com/other?x", listening},
      {"user info", "user@example.com", listening},
      {"a port out of range", "example.com:65536", listening},
      {"an empty port", "example.com:", listening},
      {"an unclosed bracket", "[::1:80", listening},
      {"empty", "", listening},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse reply = get(path + "?wsdl", {"Host: " + c.host});
    ASSERT_EQ(reply.status, 200);
    Wsdl wsdl(reply.body);
    ASSERT_TRUE(wsdl.parsed()) << reply.body;
    EXPECT_EQ(wsdl.text("/wsdl:definitions/wsdl:service/wsdl:port/soap:address/@location"), c.location);
    // Searches the raw reply, so markup from the header is found wherever it lands, not only in
    // the address.
    EXPECT_EQ(reply.body.find("<script"), std::string::npos);
  }
}

TEST_F(DemoServiceWsdl, OtherGetsStillShowThePage) {
  // The query has to be wsdl as a whole: neither a longer word that starts with it nor a parameter
  // with that value counts.
  for (const std::string query : {"", "?wsdlx", "?x=wsdl"}) {
    SCOPED_TRACE(query);
    HttpResponse reply = get(kDemoServicePaths[0] + query);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
  }
  // An unknown path is 404 even when it asks for a WSDL.
  EXPECT_EQ(get("/demos/soap/elsewhere?wsdl").status, 404);
}

}  // namespace
}  // namespace multisoap::test
