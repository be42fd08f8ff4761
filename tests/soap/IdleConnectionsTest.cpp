// The idle service connections of all transport sessions, at most a capacity of them: within it each
// session keeps its connection between calls, past it the least recently used one is closed, and its
// session's next call opens a new one, while a call in progress is never touched.
#include "extension/soap/IdleConnections.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "extension/soap/SoapClient.h"
#include "extension/soap/HttpTransport.h"
#include "extension/soap/ServiceConnection.h"
#include "tests/soap/ServiceFixture.h"
#include "tests/support/FakePeer.h"

namespace multisoap {
namespace {

using namespace std::chrono_literals;
using test::FakePeer;
using test::ScriptedReply;

std::string valueReply(const std::string& value) {
  return test::soapReply("<NS1:GetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"><return xsi:type=\"xsd:string\">" +
                         value + "</return></NS1:GetValueResponse>");
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

class IdleConnectionsTest : public test::ApartmentTest {
 protected:
  void SetUp() override {
    test::ApartmentTest::SetUp();
    ScriptedReply reply;
    reply.bytes = valueReply("v");
    peer.setDefaultReply(reply);
    for (auto& client : clients) client.setURL(peer.baseUrl() + "/demos/soap/location1/IMyInterface");
  }
  void TearDown() override {
    IdleConnections::instance().setCapacity(IdleConnections::kDefaultCapacity);
    test::ApartmentTest::TearDown();
  }
  // Calls GetValue on client index; returns the peer's connection that carried it.
  int call(std::size_t index) {
    EXPECT_EQ(clients[index].asIMyInterface()->GetValue(), "v");
    const auto requests = peer.requests();
    return requests.empty() ? -1 : requests.back().connectionIndex;
  }

  FakePeer peer;
  TSoapClient clients[3];
};

TEST_F(IdleConnectionsTest, TwoSessionsCallingInTurnKeepTheirConnectionsOnlyWithinTheCapacity) {
  struct Case {
    const char* name;
    std::size_t capacity;
    int connections;  // the peer's, for the four calls A B A B
    bool reused;      // each session's second call on its first call's connection
    int idle;         // connections open afterwards
  };
  const Case cases[] = {{"room for both", 2, 2, true, 2}, {"room for one", 1, 4, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& client : clients) client.setURL(peer.baseUrl() + "/demos/soap/location1/IMyInterface");
    ASSERT_TRUE(eventually([&] { return peer.openConnectionCount() == 0; }));
    IdleConnections::instance().setCapacity(c.capacity);
    const int before = peer.connectionCount();
    const int a1 = call(0), b1 = call(1), a2 = call(0), b2 = call(1);
    EXPECT_EQ(peer.connectionCount() - before, c.connections);
    EXPECT_EQ(a1 == a2 && b1 == b2, c.reused);
    EXPECT_NE(a1, b1);
    EXPECT_TRUE(eventually([&] { return peer.openConnectionCount() == c.idle; })) << peer.openConnectionCount();
    EXPECT_EQ(IdleConnections::instance().idleCount(), static_cast<std::size_t>(c.idle));
    EXPECT_EQ(openServiceConnections(), static_cast<std::size_t>(c.idle));
    EXPECT_TRUE(clients[1].Transport().sessionOpen());
    EXPECT_EQ(clients[0].Transport().sessionOpen(), c.capacity == 2) << "closed to make room, as after a URL set";
  }
}

TEST_F(IdleConnectionsTest, TheLeastRecentlyUsedConnectionIsClosedFirst) {
  IdleConnections::instance().setCapacity(2);
  const int a1 = call(0), b1 = call(1);
  EXPECT_EQ(call(0), a1);  // A was used after B
  call(2);                 // so C's connection takes B's place
  EXPECT_FALSE(clients[1].Transport().sessionOpen());
  EXPECT_EQ(call(0), a1);
  EXPECT_NE(call(1), b1);
  EXPECT_EQ(peer.connectionCount(), 4);
  EXPECT_TRUE(eventually([&] { return peer.openConnectionCount() == 2; })) << peer.openConnectionCount();
}

TEST_F(IdleConnectionsTest, ACallInProgressKeepsItsConnectionWhileOthersComeAndGo) {
  IdleConnections::instance().setCapacity(1);
  ScriptedReply held;
  held.bytes = valueReply("held");
  held.hold = true;
  peer.script(held);
  std::string value;
  std::thread holding([&] {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    value = clients[0].asIMyInterface()->GetValue();
    CoUninitialize();
  });
  ASSERT_TRUE(peer.waitForRequests(1));
  for (int i = 0; i < 4; ++i) call(1 + static_cast<std::size_t>(i % 2));  // each parks and pushes the other out
  EXPECT_EQ(openServiceConnections(), 2u) << "the held call's and one idle one";
  peer.release();
  holding.join();
  EXPECT_EQ(value, "held");
  EXPECT_TRUE(clients[0].Transport().sessionOpen());
  EXPECT_EQ(IdleConnections::instance().idleCount(), 1u);
  EXPECT_EQ(peer.requests().front().connectionIndex, 0);
  EXPECT_EQ(call(0), 0) << "the held call's connection came back to its own session";
}

}  // namespace
}  // namespace multisoap
