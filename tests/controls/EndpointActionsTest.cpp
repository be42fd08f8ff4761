// The six click handlers against a scripted peer: each one's endpoint, operation and edit box, what
// a failure leaves behind, and that every press talks to its own endpoint on a fresh connection.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "extension/controls/WebButton.h"
#include "extension/controls/WebEdit.h"
#include "app/fMainClient1.h"
#include "extension/soap/SoapClient.h"
#include "extension/soap/SoapErrors.h"
#include "tests/controls/SoapCallScope.h"
#include "tests/support/FakePeer.h"

namespace multisoap {
namespace {

using test::FakePeer;
using test::RecordedRequest;
using test::ScriptedReply;

// Each path is checked twice: as the target the peer receives and as the end of the URL left in
// the client.
const std::string kPath1 = "/demos/soap/location1/IMyInterface";
const std::string kPath2 = "/demos/soap/location2/subdir1/IMyInterface";
const std::string kPath3 = "/demos/soap/some/other/url/IMyInterface";

// Sets only the bytes and leaves the other fields of the reply at their defaults.
ScriptedReply reply(std::string bytes) {
  ScriptedReply r;
  r.bytes = std::move(bytes);
  return r;
}

// The value goes into the XML as it is, so the caller must escape it: to deliver a less-than sign,
// pass &lt; here.
ScriptedReply getValueReply(const std::string& escapedValue) {
  return reply(test::soapReply("<NS1:GetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\">"
                               "<return xsi:type=\"xsd:string\">" + escapedValue +
                               "</return></NS1:GetValueResponse>"));
}

ScriptedReply setValueReply() {
  return reply(test::soapReply("<NS1:SetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"/>"));
}

// Sent with status 500, yet the tests expect the fault itself to reach the caller, not an HTTP
// error. The text must already be escaped.
ScriptedReply faultReply(const std::string& faultString) {
  return reply(test::soapReply("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>" + faultString +
                                   "</faultstring></SOAP-ENV:Fault>",
                               500, "Internal Server Error"));
}

// The operation element of a request body (the Body's first child) and its aValue, if any.
struct SentCall {
  std::string operation;
  std::string operationNamespace;
  // No value means that no aValue element was sent; an empty string means that one was sent with
  // nothing in it. The tests depend on the difference.
  std::optional<std::string> aValue;
  bool aValueNil = false;
};

// Fills in as much as it can find and returns early otherwise. A body that does not parse, or has
// no Body or operation, gives empty names, so the caller's comparisons fail instead of a null
// pointer being followed.
SentCall parseCall(const std::string& body) {
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
      xmlReadMemory(body.data(), static_cast<int>(body.size()), "request.xml", nullptr, XML_PARSE_NONET), xmlFreeDoc);
  SentCall call;
  if (!doc) return call;
  xmlNode* node = xmlDocGetRootElement(doc.get());
  // Steps through the root's children until one is named Body or none is left. libxml2 keeps the
  // prefix apart from the name, so any prefix matches, and text nodes between the elements are
  // passed over.
  for (node = node ? node->children : nullptr; node && std::string(reinterpret_cast<const char*>(node->name)) != "Body";)
    node = node->next;
  xmlNode* operation = node ? xmlFirstElementChild(node) : nullptr;
  if (!operation) return call;
  call.operation = reinterpret_cast<const char*>(operation->name);
  // An element outside any namespace has a null ns, which leaves the namespace string empty.
  if (operation->ns) call.operationNamespace = reinterpret_cast<const char*>(operation->ns->href);
  for (xmlNode* part = xmlFirstElementChild(operation); part; part = xmlNextElementSibling(part)) {
    if (std::string(reinterpret_cast<const char*>(part->name)) != "aValue") continue;
    xmlChar* content = xmlNodeGetContent(part);
    // Copies the text into the string before xmlFree releases libxml2's buffer.
    call.aValue = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    // Looks at the attribute's local name, so xsi:nil is found; its presence counts, whatever its
    // value.
    call.aValueNil = xmlHasProp(part, reinterpret_cast<const xmlChar*>("nil")) != nullptr;
  }
  return call;
}

// Button and edit are pointers to members, so one row can be applied to each new page.
struct Handler {
  const char* name;
  TWebButton* TWebForm1::*button;
  TWebEdit* TWebForm1::*edit;
  int box;  // index of edit among the three
  std::string path;
  bool getValue;
};

const std::vector<Handler> kHandlers = {
    {"WebButton1Click", &TWebForm1::WebButton1, &TWebForm1::WebEdit1, 0, kPath1, true},
    {"WebButton2Click", &TWebForm1::WebButton2, &TWebForm1::WebEdit1, 0, kPath1, false},
    {"WebButton3Click", &TWebForm1::WebButton3, &TWebForm1::WebEdit2, 1, kPath2, true},
    {"WebButton4Click", &TWebForm1::WebButton4, &TWebForm1::WebEdit2, 1, kPath2, false},
    {"WebButton5Click", &TWebForm1::WebButton5, &TWebForm1::WebEdit3, 2, kPath3, true},
    {"WebButton6Click", &TWebForm1::WebButton6, &TWebForm1::WebEdit3, 2, kPath3, false},
};

class EndpointActions : public ::testing::Test {
 protected:
  // Keeps the order that Handler::box indexes: 0 for WebEdit1, 1 for WebEdit2, 2 for WebEdit3.
  std::vector<std::string> edits(const TWebForm1& page) const {
    return {page.WebEdit1->Text(), page.WebEdit2->Text(), page.WebEdit3->Text()};
  }
  // Three different texts, so that a handler using the wrong box shows up; the first also holds
  // characters that XML must escape.
  void typeInto(TWebForm1& page) {
    page.WebEdit1->setText("typed <1> & \"one\"");
    page.WebEdit2->setText("typed 2");
    page.WebEdit3->setText("typed 3");
  }

  // Declared before the peer, so it is set up first and torn down last.
  test::SoapCallScope scope_;
  FakePeer peer_;
};

TEST_F(EndpointActions, EachHandlerCallsItsEndpointAndTouchesOnlyItsOwnBox) {
  for (const Handler& h : kHandlers) {
    SCOPED_TRACE(h.name);
    TWebForm1 page(peer_.hostAndPort());
    typeInto(page);
    // The peer serves all six rows and keeps its list of requests, so each row measures from here
    // and expects exactly one more.
    const std::size_t before = peer_.requests().size();
    const std::string ownText = (page.*h.edit)->Text();
    // Starts from the typed texts and changes at most the handler's own entry; a SetValue must
    // leave all three as they were.
    std::vector<std::string> expected = edits(page);
    if (h.getValue) {
      // The reply carries escaped text and the box must show it decoded: &lt;&amp;&gt; becomes
      // <&>.
      peer_.script(getValueReply("fetched &lt;&amp;&gt; &quot;"));
      expected[h.box] = "fetched <&> \"";
    } else {
      peer_.script(setValueReply());
    }

    (page.*h.button)->click();

    EXPECT_EQ(edits(page), expected);
    EXPECT_EQ(page.SoapClient->URL(), "http://" + peer_.hostAndPort() + h.path);
    const auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const RecordedRequest& sent = requests.back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, h.path);
    const std::string operation = h.getValue ? "GetValue" : "SetValue";
    // The double quotes belong to the header's value, so they are part of the comparison.
    EXPECT_EQ(sent.header("SOAPAction").value_or(""), "\"urn:uIntf-IMyInterface#" + operation + "\"");
    const SentCall call = parseCall(sent.body);
    EXPECT_EQ(call.operation, operation);
    EXPECT_EQ(call.operationNamespace, "urn:uIntf-IMyInterface");
    if (h.getValue) {
      // GetValue must send no aValue element at all, not even an empty one.
      EXPECT_FALSE(call.aValue.has_value());
    } else {
      EXPECT_EQ(call.aValue, ownText);  // the box's text exactly as typed
    }
  }
}

TEST_F(EndpointActions, FailedCallLeavesTheBoxesAndPassesTheExceptionUnchanged) {
  for (const Handler& h : kHandlers) {
    SCOPED_TRACE(h.name);
    TWebForm1 page(peer_.hostAndPort());
    typeInto(page);
    const auto before = edits(page);
    peer_.script(faultReply("Value store is broken: &lt;b&gt;"));
    try {
      (page.*h.button)->click();
      // Reached only when the click returns normally. An exception of another type passes the
      // handler below and fails the test through GoogleTest.
      ADD_FAILURE() << "no exception";
    } catch (const ERemoteFault& e) {
      EXPECT_EQ(e.message(), "Value store is broken: <b>");
      EXPECT_EQ(e.faultCode(), "SOAP-ENV:Server");
    }
    EXPECT_EQ(edits(page), before);
    // The client still points at the endpoint that failed; nothing resets it after an error.
    EXPECT_EQ(page.SoapClient->URL(), "http://" + peer_.hostAndPort() + h.path);
  }
}

TEST_F(EndpointActions, EveryKindOfFailureReachesTheCallerAsItsOwnException) {
  struct Case {
    const char* name;
    std::optional<ScriptedReply> reply;  // none: nobody listens on the host
    std::type_index type;
    std::optional<int> status;
  };
  ScriptedReply closed;
  closed.closeWithoutReply = true;
  const std::vector<Case> cases = {
      {"HTTP status", reply(test::httpReply(404, "Not Found", "text/html", "<p>no</p>")), typeid(ESoapHttpError), 404},
      {"connection closed", closed, typeid(ESoapHttpError), std::nullopt},
      {"not XML", reply(test::httpReply(200, "OK", "text/xml", "<unclosed")), typeid(EXmlParseError), std::nullopt},
      {"no envelope", reply(test::httpReply(200, "OK", "text/xml", "<a/>")), typeid(ESoapConvertError), std::nullopt},
      {"unreachable host", std::nullopt, typeid(ESoapHttpError), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWebForm1 page(c.reply ? peer_.hostAndPort() : "127.0.0.1:1");
    if (c.reply) peer_.script(*c.reply);
    typeInto(page);
    const auto before = edits(page);
    try {
      page.WebButton3->click();
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      // Through a reference, typeid gives the type actually thrown, and the match is exact: a
      // class derived from the expected one would fail.
      EXPECT_EQ(std::type_index(typeid(e)), c.type) << e.what();
      const auto* http = dynamic_cast<const ESoapHttpError*>(&e);
      // Of these rows only the 404 one names a status to compare.
      if (c.status) {
        EXPECT_TRUE(http && http->statusCode() == *c.status);
      }
      EXPECT_STRNE(e.what(), "");
    }
    EXPECT_EQ(edits(page), before);
  }
}

TEST_F(EndpointActions, EachPressGoesToItsOwnSectionOnAFreshConnection) {
  // Answers by what the body contains, so the presses can come in any order without a script for
  // each: SetValue gets the empty response, anything else gets the value v.
  peer_.setHandler([](const RecordedRequest& request) {
    return request.body.find("SetValue") != std::string::npos ? setValueReply() : getValueReply("v");
  });
  TWebForm1 page(peer_.hostAndPort());
  page.WebEdit1->setText("");
  page.WebButton3->click();  // GetValue, section 2
  page.WebButton2->click();  // SetValue, section 1, empty box
  page.WebButton1->click();  // GetValue, section 1, twice
  page.WebButton1->click();

  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 4u);
  std::vector<std::string> targets;
  std::vector<int> connections;
  for (const auto& r : requests) {
    targets.push_back(r.target);
    connections.push_back(r.connectionIndex);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{kPath2, kPath1, kPath1, kPath1}));
  // Four different indexes show that no connection is used twice, not even by the two presses in a
  // row of the same button.
  EXPECT_EQ(connections, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(peer_.connectionCount(), 4);

  const SentCall emptySet = parseCall(requests[1].body);
  EXPECT_EQ(emptySet.aValue, "");  // an empty element, not a missing or nil one
  EXPECT_FALSE(emptySet.aValueNil);
  // Box 1 was sent empty and then filled by the later GetValue; box 2 was filled by the first
  // press, and box 3 belongs to no button pressed here.
  EXPECT_EQ(page.WebEdit1->Text(), "v");
  EXPECT_EQ(page.WebEdit2->Text(), "v");
  EXPECT_EQ(page.WebEdit3->Text(), "");
}

TEST_F(EndpointActions, APageThatIsNeverPressedCallsNothing) {
  {
    TWebForm1 page(peer_.hostAndPort());
    // Carries text for a box but no msButton field, so taking in a submission and rendering must
    // not lead to a call by themselves.
    page.applySubmission({{"WebEdit1", "x"}});
    (void)page.render({});
  }
  EXPECT_EQ(peer_.connectionCount(), 0);
}

}  // namespace
}  // namespace multisoap
