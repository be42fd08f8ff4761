// The transport's time-outs: a stalled or trickling peer ends the call, a slow but moving one does not.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "extension/soap/HttpTransport.h"
#include "extension/soap/SoapClient.h"
#include "extension/soap/SoapErrors.h"
#include "extension/soap/TransportTimeouts.h"
#include "tests/soap/ServiceFixture.h"
#include "tests/support/FakePeer.h"

namespace multisoap {
namespace {

using namespace std::chrono_literals;
using test::FakePeer;
using test::ScriptedReply;

const std::string kPath = "/demos/soap/location1/IMyInterface";
const std::string kGetAction = "urn:uIntf-IMyInterface#GetValue";

// The value is inserted as it stands, without escaping, so callers pass plain words that contain
// no markup.
std::string valueReply(const std::string& value) {
  return test::soapReply("<NS1:GetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"><return xsi:type=\"xsd:string\">" +
                         value + "</return></NS1:GetValueResponse>");
}

TEST(TransportTimeoutSettingTest, DefaultsToAMinute) {
  EXPECT_EQ(TransportTimeouts{}.connect, 60s);
  EXPECT_EQ(TransportTimeouts{}.stall, 60s);
}

// The time-outs are a setting shared beyond the client object, so the fixture saves them, shortens
// both to one second to keep the tests quick, and puts them back afterwards.
class TransportTimeoutsTest : public test::ApartmentTest {
 protected:
  void SetUp() override {
    test::ApartmentTest::SetUp();
    // Has to come before the new values are set, or TearDown would restore the shortened ones.
    saved_ = transportTimeouts();
    setTransportTimeouts({.connect = 1s, .stall = 1s});
  }
  void TearDown() override {
    setTransportTimeouts(saved_);
    test::ApartmentTest::TearDown();
  }
  std::string getValue(const std::string& url) {
    client.setURL(url);
    return client.asIMyInterface()->GetValue();
  }

  TSoapClient client;

 private:
  TransportTimeouts saved_;
};

TEST_F(TransportTimeoutsTest, StalledPeersEndTheCallWithTheTransportError) {
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  ScriptedReply silent;
  silent.hold = true;  // accepts, reads the request, never answers
  ScriptedReply trickling;
  trickling.bytes = valueReply("never complete");
  // The pause applies to each byte: 1000 ms / 250 ms gives 4 bytes a second against a floor of 64.
  trickling.trickle = 250ms;  // 4 bytes a second: moving, but far below the floor
  const Case cases[] = {{"never answers", silent}, {"a few bytes a second", trickling}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer;
    peer.setDefaultReply(c.reply);
    const std::string url = peer.baseUrl() + kPath;
    try {
      getValue(url);
      ADD_FAILURE() << "no exception";
    } catch (const ESoapHttpError& e) {
      // The failure lies in the transport, so no HTTP status is reported, even though the
      // trickling peer had begun to reply.
      EXPECT_EQ(e.statusCode(), 0);
      // The "1 seconds" in this text is the stall time chosen in SetUp; changing it there changes
      // the expected message too.
      EXPECT_EQ(e.message(), "Operation too slow. Less than 64 bytes/sec transferred the last 1 seconds - URL:" + url +
                                 " - SOAPAction:" + kGetAction);
    }
    // A connection given up in the middle of a reply cannot carry another call, since the rest of
    // the old reply could still arrive on it.
    EXPECT_FALSE(client.Transport().sessionOpen());
    peer.release(true);
  }
}

TEST_F(TransportTimeoutsTest, SlowButSteadyReplyLongerThanTheStallTimeArrives) {
  FakePeer peer;
  ScriptedReply slow;
  slow.bytes = valueReply("arrived");
  // One byte every 3 ms is about 333 bytes a second, roughly five times the floor of 64. The stall
  // time therefore limits how long a transfer may stay too slow, not how long it may take
  // altogether.
  slow.trickle = 3ms;  // over a second in all, yet well above the floor throughout
  peer.setDefaultReply(slow);
  EXPECT_EQ(getValue(peer.baseUrl() + kPath), "arrived");
}

TEST_F(TransportTimeoutsTest, ConnectionThatIsNeverAcceptedTimesOut) {
  // A listener whose queue is full: the kernel drops further connection attempts unanswered.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The zeroed port lets the kernel choose a free one at bind; getsockname below writes the chosen
  // port back into address, where the fillers and the URL take it from.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  // These connections use up the listener's queue, which nothing here ever accepts from. They are
  // non-blocking because connect would otherwise hang once the queue is full, and for the same
  // reason its result is ignored.
  for (int i = 0; i < 4; ++i) {
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(filler, 0);
    static_cast<void>(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address));
    fillers.push_back(filler);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + kPath;
  try {
    getValue(url);
    ADD_FAILURE() << "no exception";
  } catch (const ESoapHttpError& e) {
    // The elapsed milliseconds differ from run to run, so the message is checked in two pieces
    // around that number. Calling rfind with position 0 matches only at the very start.
    const std::string prefix = "Failed to connect to 127.0.0.1 port " + std::to_string(ntohs(address.sin_port)) + " after ";
    EXPECT_EQ(e.message().rfind(prefix, 0), 0u) << e.message();
    EXPECT_NE(e.message().find(" ms: Timeout was reached - URL:" + url + " - SOAPAction:" + kGetAction),
              std::string::npos) << e.message();
  }
  // The fillers stay open until the call has ended, so that they keep their places in the queue.
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

}  // namespace
}  // namespace multisoap
