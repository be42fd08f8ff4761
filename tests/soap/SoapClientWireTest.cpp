// The SOAP client against a fake peer: the bytes on the wire and every failure a peer can cause.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "extension/soap/HttpTransport.h"
#include "extension/soap/SoapClient.h"
#include "extension/soap/SoapConverter.h"
#include "extension/soap/ServiceConnection.h"
#include "extension/soap/SoapErrors.h"
#include "tests/soap/ServiceFixture.h"
#include "tests/support/FakePeer.h"

namespace multisoap {
namespace {

using test::body;
using test::FakePeer;
using test::httpReply;
using test::ScriptedReply;
using test::soapReply;

// Runs a real TSoapClient over loopback connections to a FakePeer and checks both ends: what the
// peer received, and what the caller got back as a value or an exception. A test first gives the
// peer its replies, then calls getValue or setValue, and afterwards reads the recorded requests
// and connection counts. Much of the checking concerns the transport session, which stays open
// between calls and ends when the URL is set or an HTTP-level failure occurs. Loops over failing
// replies therefore set the URL at the start of each row.
const std::string kPath = "/demos/soap/location1/IMyInterface";
const std::string kGetAction = "urn:uIntf-IMyInterface#GetValue";
const std::string kSetAction = "urn:uIntf-IMyInterface#SetValue";

// The value goes in unescaped, so a caller must pass text that is already valid XML content.
std::string valueReply(const std::string& value) {
  return soapReply("<NS1:GetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"><return xsi:type=\"xsd:string\">" +
                   value + "</return></NS1:GetValueResponse>");
}
// Polls for up to 500 times 10 ms, about five seconds, because the peer may notice a closed
// connection later than the client closes it. The condition is evaluated once more at the end, so
// it must be repeatable.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

// The count includes the descriptor that the directory listing itself holds open, so it is
// meaningful just as a comparison of two calls. It reads /proc and needs Linux.
std::ptrdiff_t openFiles() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

// TCP connections in TIME-WAIT on either end of a connection to or from this loopback port.
int timeWaitsOf(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  int count = 0;
  char hexPort[8];
  // The table writes ports as four upper-case hex digits, so 8080 has to be searched for as 1F90.
  std::snprintf(hexPort, sizeof hexPort, "%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // The colon anchors the match at the start of the port, and ends_with keeps digits of the
    // address from matching.
    const bool ours = local.ends_with(std::string(":") + hexPort) || remote.ends_with(std::string(":") + hexPort);
    if (ours && state == "06") ++count;
  }
  return count;
}

// Leaves the connection open unless closeAfter is set. Replies that are cut short need it, so that
// the client sees the end of the stream instead of waiting for the rest.
ScriptedReply reply(std::string bytes, bool closeAfter = false) {
  ScriptedReply r;
  r.bytes = std::move(bytes);
  r.closeAfterReply = closeAfter;
  return r;
}

// GoogleTest constructs the members before SetUp enters the apartment and destroys them after
// TearDown leaves it, so constructing or destroying the client must not depend on the apartment.
// The peer is declared before the client and therefore outlives it.
class SoapClientWireTest : public test::ApartmentTest {
 protected:
  void SetUp() override {
    // Comes first because it registers IMyInterface and enters the apartment, both of which the
    // calls need.
    test::ApartmentTest::SetUp();
    url = peer.baseUrl() + kPath;
    client.setURL(url);
  }
  std::string getValue() { return client.asIMyInterface()->GetValue(); }
  void setValue(const std::string& value) { client.asIMyInterface()->SetValue(value); }

  FakePeer peer;
  TSoapClient client;
  std::string url;
};

TEST_F(SoapClientWireTest, RequestsAreExactOnTheWire) {
  peer.script(reply(valueReply("stored")));
  peer.script(reply(soapReply("<NS1:SetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"/>")));
  EXPECT_EQ(getValue(), "stored");
  setValue("a<b&c");

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  struct Expected {
    std::string action;
    std::string body;
  } expected[] = {{kGetAction, test::kGetValueRequest}, {kSetAction, test::setValueRequest("a&lt;b&amp;c")}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].action);
    const auto& request = requests[i];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, kPath);
    EXPECT_EQ(request.body, expected[i].body);
    EXPECT_EQ(request.raw.substr(0, request.raw.find("\r\n")), "POST " + kPath + " HTTP/1.1");
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Host", peer.hostAndPort()},
        {"User-Agent", "SOAP Runtime 1.2"},
        {"SOAPAction", "\"" + expected[i].action + "\""},
        {"Content-Type", "text/xml"},
        {"Content-Length", std::to_string(expected[i].body.size())},
    };
    // Compares the whole list, so order counts too, and a header that the HTTP library adds by
    // itself, such as Accept, would fail the test.
    EXPECT_EQ(request.headers, headers);
  }
}

TEST_F(SoapClientWireTest, StoredTransportSettingsReachTheWire) {
  peer.setDefaultReply(reply(valueReply("v")));
  client.Transport().Agent = "Other Agent";
  client.Transport().UseUTF8InHeader = true;
  getValue();
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), "Other Agent");
  EXPECT_EQ(requests[0].header("Content-Type"), "text/xml; charset=\"utf-8\"");
}

TEST_F(SoapClientWireTest, TwoEndpointsGetIdenticalBodiesAndOnlyTheTargetDiffers) {
  peer.setDefaultReply(reply(valueReply("v")));
  getValue();
  client.setURL(peer.baseUrl() + "/demos/soap/some/other/url/IMyInterface");
  getValue();
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(requests[0].header("SOAPAction"), requests[1].header("SOAPAction"));
  EXPECT_EQ(requests[1].target, "/demos/soap/some/other/url/IMyInterface");
}

TEST_F(SoapClientWireTest, TransportSessionIsKeptUntilTheUrlIsSet) {
  peer.setDefaultReply(reply(valueReply("v")));
  getValue();
  getValue();
  EXPECT_EQ(peer.connectionCount(), 1);
  EXPECT_TRUE(client.Transport().sessionOpen());

  client.setURL(url);  // the same URL again still closes the session
  EXPECT_FALSE(client.Transport().sessionOpen());
  getValue();
  EXPECT_EQ(peer.connectionCount(), 2);
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].connectionIndex, requests[1].connectionIndex);
  EXPECT_NE(requests[1].connectionIndex, requests[2].connectionIndex);
}

// As the page does it: the URL set before every call. Each set ends the connection there and then,
// whatever the transport keeps for the next one, and a thousand presses leave nothing open.
TEST_F(SoapClientWireTest, EachUrlSetClosesItsConnectionAtOnceAndPressesLeaveNothingBehind) {
  peer.setDefaultReply(reply(valueReply("v")));
  // Taken before the first call, so that connections held elsewhere are left out of the later
  // comparisons.
  const std::size_t othersOpen = openServiceConnections();
  getValue();
  // The first reset makes the one ended socket that every later one copies.
  client.setURL(url);
  getValue();
  // Measured with one connection open and after a reset has happened. The state after the loop is
  // the same, which is why the two counts can be compared for equality.
  const std::ptrdiff_t filesAfterOneReset = openFiles();
  // Other tests running at the same time may have had a peer on this port number in the last minute.
  const int timeWaitsBefore = timeWaitsOf(peer.port());
  for (int press = 1; press <= 1000; ++press) {
    client.setURL(url);
    // The URL has just been set and no call has followed, so the peer should have no open
    // connection at this point. Checking every hundredth press keeps the waiting short.
    if (press % 100 == 0) {
      ASSERT_TRUE(eventually([&] { return peer.openConnectionCount() == 0; })) << "press " << press;
      EXPECT_EQ(openServiceConnections(), othersOpen);
      EXPECT_FALSE(client.Transport().sessionOpen());
    }
    ASSERT_EQ(getValue(), "v");
  }
  // One connection for the first call, one after the first reset and 1000 from the loop.
  EXPECT_EQ(peer.connectionCount(), 1002);
  EXPECT_EQ(openServiceConnections(), othersOpen + 1);
  EXPECT_EQ(openFiles(), filesAfterOneReset);
  // A connection ended by a URL set is reset, not closed with a handshake: no TIME-WAIT stays for
  // a minute after each press to slow down the system's search for the next connection's port. (A
  // handshake would leave a thousand; another test's connections, a few at most.)
  EXPECT_LT(timeWaitsOf(peer.port()) - timeWaitsBefore, 10);
}

TEST_F(SoapClientWireTest, LongBodyGoesOutUnderOneAnnouncedLength) {
  peer.setDefaultReply(reply(soapReply("")));
  std::string value;
  // The loop ends on the size, not on the count. Each line holds a two-byte letter and the three
  // characters that need escaping, so the byte length differs from both the character count and
  // the unescaped size.
  for (int i = 0; value.size() < 100 * 1024; ++i) value += "line " + std::to_string(i) + " \xC3\xA4<&>\n";
  setValue("short");  // the same transport session switches between single sends and pieces
  setValue(value);
  setValue("short");

  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, test::setValueRequest("short"));
  EXPECT_EQ(requests[0].connectionIndex, requests[2].connectionIndex);
  // From here on index 0 is the long request and index 1 the last short one.
  requests.erase(requests.begin());
  std::string escaped;
  for (char c : value) escaped += c == '<' ? "&lt;" : c == '&' ? "&amp;" : c == '>' ? "&gt;" : std::string(1, c);
  EXPECT_EQ(requests[0].body, test::setValueRequest(escaped));
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(requests[0].body.size()));
  // The body must go out neither chunked nor after a wait for 100 Continue, even at this size.
  EXPECT_FALSE(requests[0].header("Transfer-Encoding").has_value());
  EXPECT_FALSE(requests[0].header("Expect").has_value());
  EXPECT_EQ(requests[1].body, test::setValueRequest("short"));
  EXPECT_EQ(requests[0].connectionIndex, requests[1].connectionIndex);
}

// Each row: a reply, the exception it must end in, and whether the transport session survives.
TEST_F(SoapClientWireTest, FailingRepliesEndInTheirException) {
  enum Kind { HttpError, RemoteFault, ConvertError, ParseError };
  struct Case {
    const char* name;
    ScriptedReply reply;
    Kind kind;
    std::string message;
    int statusCode;
    bool sessionKept;
  };
  const std::string fault =
      soapReply("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>Value locked</faultstring>"
                "</SOAP-ENV:Fault>",
                500, "Internal Server Error");
  const std::string peerUrl = url;
  // The rows follow two rules. A refused status or content type is an ESoapHttpError and closes
  // the session; the status code is set for a refused status and 0 for a content type. A 500 with
  // text/xml goes on to the decoder, so its Fault or parse error surfaces instead, and decoding
  // failures leave the session open.
  const Case cases[] = {
      {"404", reply(httpReply(404, "Not Found", "text/html", "<h1>gone</h1>")), HttpError,
       "Not Found (404) - '" + peerUrl + "'", 404, false},
      {"300", reply(httpReply(300, "Multiple Choices", "text/xml", "")), HttpError,
       "Multiple Choices (300) - '" + peerUrl + "'", 300, false},
      {"503 with a long reason", reply(httpReply(503, "Service Unavailable right now", "text/xml", "")), HttpError,
       "Service Unavailable right now (503) - '" + peerUrl + "'", 503, false},
      {"200 text/html", reply(httpReply(200, "OK", "text/html", "<html/>")), HttpError,
       "Received content of invalid Content-Type setting: text/html - SOAP expects \"text/xml\"", 0, false},
      {"200 TEXT/PLAIN", reply(httpReply(200, "OK", "TEXT/PLAIN", "x")), HttpError,
       "Received content of invalid Content-Type setting: TEXT/PLAIN - SOAP expects \"text/xml\"", 0, false},
      {"500 Fault", reply(fault), RemoteFault, "Value locked", 0, true},
      {"500 not XML", reply(httpReply(500, "Internal Server Error", "text/xml", "oops")), ParseError,
       "Start tag expected, '<' not found\r\nLine: 1\r\noops", 0, true},
      {"200 invalid envelope", reply(httpReply(200, "OK", "text/xml", test::envelope(""))), ConvertError,
       "Invalid SOAP response", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the session of the row before, so that the failing call opens exactly one connection of
    // its own.
    client.setURL(url);
    peer.script(c.reply);
    const int connectionsBefore = peer.connectionCount();
    try {
      getValue();
      ADD_FAILURE() << "no exception";
    } catch (const ESoapHttpError& e) {
      EXPECT_EQ(c.kind, HttpError);
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.statusCode(), c.statusCode);
    } catch (const ERemoteFault& e) {
      EXPECT_EQ(c.kind, RemoteFault);
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.faultCode(), "SOAP-ENV:Server");
    } catch (const ESoapConvertError& e) {
      EXPECT_EQ(c.kind, ConvertError);
      EXPECT_EQ(e.message(), c.message);
    } catch (const EXmlParseError& e) {
      EXPECT_EQ(c.kind, ParseError);
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(client.URL(), url);
    EXPECT_EQ(client.Transport().sessionOpen(), c.sessionKept);
    peer.script(reply(valueReply("after")));
    EXPECT_EQ(getValue(), "after");
    // One connection belongs to the failing call, and a second is needed if that failure closed
    // the session: the 404 row adds two, the Fault row one. The count is valid just after the
    // follow-up call above.
    EXPECT_EQ(peer.connectionCount(), connectionsBefore + 1 + (c.sessionKept ? 0 : 1));
  }
}

TEST_F(SoapClientWireTest, RepliesThatPassTheHttpChecks) {
  // The bare type text/html is refused in the failure table, yet here the same type with a charset
  // parameter passes, as does a reply without a content type.
  struct Case {
    const char* name;
    std::string reply;
    std::string value;
  } cases[] = {
      {"content type with parameters", httpReply(200, "OK", "text/html; charset=utf-8", body("<r><x>a</x></r>")), "a"},
      {"no content type", httpReply(200, "OK", "", body("<r><x>b</x></r>")), "b"},
      {"500 with a value", httpReply(500, "Internal Server Error", "text/xml", body("<r><x>c</x></r>")), "c"},
      {"chunked in one-byte pieces",
       [] {
         // The letter takes two bytes, so its UTF-8 sequence is split across two chunks and has to
         // be joined before decoding.
         const std::string content = body("<r><x>\xC3\xA4</x></r>");
         std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
         for (char c : content) chunked += "1\r\n" + std::string(1, c) + "\r\n";
         return chunked + "0\r\n\r\n";
       }(),
       "\xC3\xA4"},
      {"empty Body", soapReply(""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.script(reply(c.reply));
    EXPECT_EQ(getValue(), c.value);
  }
  // The URL is not set between rows, so this also proves that none of these replies ended the
  // session.
  EXPECT_EQ(peer.connectionCount(), 1);
}

TEST_F(SoapClientWireTest, BrokenConnectionsAreTransportErrorsAndCloseTheSession) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string errorText;
  };
  ScriptedReply silent;
  silent.closeWithoutReply = true;
  const std::string full = valueReply("abcdef");
  // The truncated row loses its last 10 bytes while the announced length stays that of the full
  // reply, which is where the 10 in the error text comes from. The other rows break off before the
  // head is complete.
  const Case cases[] = {
      {"closed before the reply", silent, "Empty reply from server"},
      {"closed mid-head", reply("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Le", true),
       "Failure when receiving data from the peer"},
      {"truncated body", reply(full.substr(0, full.size() - 10), true), "transfer closed with 10 bytes remaining to read"},
      {"not HTTP", reply("garbage\r\n\r\n", true), "Received HTTP/0.9 when not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.setURL(url);
    peer.script(c.reply);
    try {
      getValue();
      ADD_FAILURE() << "no exception";
    } catch (const ESoapHttpError& e) {
      EXPECT_EQ(e.statusCode(), 0);
      const std::string suffix = " - URL:" + url + " - SOAPAction:" + kGetAction;
      // Stops the test before the subtraction below could wrap around on a message shorter than
      // the suffix.
      ASSERT_GT(e.message().size(), suffix.size());
      EXPECT_EQ(e.message().substr(e.message().size() - suffix.size()), suffix);
      if (!c.errorText.empty()) {
        EXPECT_EQ(e.message(), c.errorText + suffix);
      }
      EXPECT_EQ(e.message().find('\n'), std::string::npos);
    }
    EXPECT_FALSE(client.Transport().sessionOpen());
  }
}

TEST_F(SoapClientWireTest, UnreachableHostIsATransportError) {
  // The number comes from a peer that has gone out of scope by the time of the call, so it was a
  // valid port a moment ago and its listener is gone.
  int closedPort;
  {
    FakePeer gone;
    closedPort = gone.port();
  }
  const std::string deadUrl = "http://127.0.0.1:" + std::to_string(closedPort) + kPath;
  client.setURL(deadUrl);
  try {
    getValue();
    ADD_FAILURE() << "no exception";
  } catch (const ESoapHttpError& e) {
    // A search with rfind limited to position 0 tests for a prefix; whatever the library adds
    // after the port is left open.
    EXPECT_EQ(e.message().rfind("Failed to connect to 127.0.0.1 port " + std::to_string(closedPort), 0), 0u)
        << e.message();
    EXPECT_NE(e.message().find(" - URL:" + deadUrl + " - SOAPAction:" + kGetAction), std::string::npos);
  }
}

TEST_F(SoapClientWireTest, OversizedReplyIsRefused) {
  // One byte over the limit of 67108864, which is 64 times 1024 times 1024. Both the announced
  // length and the body sent exceed it.
  const std::size_t size = THttpTransport::kMaxReplyBytes + 1;
  peer.script(reply("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(size) +
                    "\r\n\r\n" + std::string(size, ' ')));
  try {
    getValue();
    ADD_FAILURE() << "no exception";
  } catch (const ESoapHttpError& e) {
    EXPECT_EQ(e.message(), "Reply body exceeds the limit of 67108864 bytes - URL:" + url + " - SOAPAction:" + kGetAction);
  }
  EXPECT_FALSE(client.Transport().sessionOpen());
}

TEST_F(SoapClientWireTest, RedirectsAreFollowedOnlyToHttp) {
  // A 307 requires the method and body to be repeated at the new address, which the checks on the
  // second request confirm. The location is relative and resolves against the peer.
  peer.script(reply(httpReply(307, "Temporary Redirect", "", "", {"Location: /moved"})));
  peer.script(reply(valueReply("moved")));
  EXPECT_EQ(getValue(), "moved");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/moved");
  EXPECT_EQ(requests[1].body, test::kGetValueRequest);

  // No further reply is scripted, since the client has to fail on the file scheme itself instead
  // of making another request.
  peer.script(reply(httpReply(302, "Found", "", "", {"Location: file:///etc/passwd"})));
  EXPECT_THROW(getValue(), ESoapHttpError);
}

TEST_F(SoapClientWireTest, NothingIsSentForAnInvalidUrlOrText) {
  try {
    client.setURL("ftp://" + peer.hostAndPort() + kPath);
    ADD_FAILURE() << "accepted";
  } catch (const ESoapHttpError& e) {
    EXPECT_EQ(e.message(), "Invalid url 'ftp://" + peer.hostAndPort() + kPath +
                               "' - only supports 'http' and 'https' schemes");
    EXPECT_EQ(e.statusCode(), 0);
  }
  EXPECT_THROW(getValue(), ESoapHttpError);  // no call goes to an earlier URL either

  client.setURL(url);
  // The control character 0x07 is not allowed in XML 1.0, even escaped, and a lone E9 is not valid
  // UTF-8. Both must be found before a connection is opened, as the counts below show.
  EXPECT_THROW(setValue("bell \x07"), EInvalidXmlText);
  EXPECT_THROW(setValue("latin-1 \xE9"), EInvalidXmlText);
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_EQ(peer.connectionCount(), 0);
}

TEST_F(SoapClientWireTest, ComponentBindsOnceAndStartsAtTheDesignTimeUrl) {
  TSoapClient fresh;
  EXPECT_EQ(fresh.URL(), "http://soap-endpoint.invalid/soap/location1/IMyInterface");
  EXPECT_EQ(fresh.asIMyInterface(), fresh.asIMyInterface());
  EXPECT_EQ(fresh.Transport().Agent, "SOAP Runtime 1.2");
  EXPECT_FALSE(fresh.Transport().UseUTF8InHeader);
  EXPECT_TRUE(fresh.Transport().InvokeOptions.contains(THttpTransportOption::soIgnoreInvalidCerts));
  EXPECT_TRUE(fresh.Converter().Encoding.empty());

  // A view held past its component still works instead of dangling.
  std::shared_ptr<IMyInterface> view;
  {
    TSoapClient shortLived;
    shortLived.setURL(url);
    // The component is destroyed at the end of this block, so the view has to keep alive whatever
    // a call uses, including the URL set above.
    view = shortLived.asIMyInterface();
  }
  peer.script(reply(valueReply("late")));
  EXPECT_EQ(view->GetValue(), "late");
}

// A plain TEST without the fixture, because ApartmentTest would enter the apartment. The interface
// registration that the fixture normally does is therefore made by hand.
TEST(SoapClientApartmentTest, CallsOutsideTheApartmentAreRefusedBeforeSending) {
  initializeUIntf();
  FakePeer peer;
  TSoapClient client;
  client.setURL(peer.baseUrl() + kPath);
  EXPECT_THROW(client.asIMyInterface()->GetValue(), EXmlUnavailable);

  // Calls the transport directly, since the call through the client already ends in
  // EXmlUnavailable and does not show the transport's own check.
  THttpTransport transport;
  transport.setURL(peer.baseUrl() + kPath);
  try {
    transport.execute(test::kGetValueRequest);
    ADD_FAILURE() << "sent outside the apartment";
  } catch (const ESoapHttpError& e) {
    EXPECT_EQ(e.message(),
              "The calling thread has not entered the multithreaded apartment (CoInitializeEx); no HTTP request can "
              "be made");
  }
  EXPECT_EQ(peer.connectionCount(), 0);
}

}  // namespace
}  // namespace multisoap
