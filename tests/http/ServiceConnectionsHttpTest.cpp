// Kept-alive connections to the service: an idle session gives its connection up; a busy one keeps it;
// and however many sessions there are, at most so many idle connections wait.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tests/http/ServerControllerPageText.h"
#include "tests/support/FakePeer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

std::string getValueReply(const std::string& value) {
  return soapReply("<NS1:GetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"><return xsi:type=\"xsd:string\">" +
                   value + "</return></NS1:GetValueResponse>");
}

class ServiceConnectionsHttp : public ::testing::Test {
 protected:
  ServiceConnectionsHttp() {
    setClockAhead(0s);
    ScriptedReply reply;
    reply.bytes = getValueReply("stored");
    peer_.setDefaultReply(reply);
  }

  // The host, keeping at most idleLimit idle service connections.
  void startHost(const std::string& idleLimit) {
    host_ = std::make_unique<ExtensionHost>(hostOptions(
        peer_.hostAndPort(), {{"MULTISOAP_CLOCK_OFFSET_FILE", offsetFile().string()},
                              {"MULTISOAP_CACHE_CLEAN_INTERVAL_MS", "50"},
                              {"MULTISOAP_MAX_IDLE_SERVICE_CONNECTIONS", idleLimit}}));
  }

  std::filesystem::path offsetFile() const { return offsetDir_.path() / "clock-offset"; }
  void setClockAhead(std::chrono::seconds ahead) {
    const std::filesystem::path next = offsetFile().string() + ".next";
    std::ofstream(next, std::ios::trunc) << ahead.count() << "\n";
    std::filesystem::rename(next, offsetFile());
  }

  // Starts a session and presses its first GetValue button once.
  HttpResponse startAndPress(Browser& browser) {
    const std::uint64_t page = startSession(browser, *host_);
    return submit(browser, *host_, Submission("WebButton1", page));
  }

  TempDir offsetDir_;
  FakePeer peer_;
  std::unique_ptr<ExtensionHost> host_;
};

TEST_F(ServiceConnectionsHttp, IdleSessionsCloseTheirConnectionsAndABusyOneKeepsItsCall) {
  constexpr int kSessions = 300;
  startHost("1000");  // room for every session's connection: only the idle pass closes them
  std::vector<Browser> browsers(kSessions);
  for (Browser& browser : browsers) {
    const HttpResponse pressed = startAndPress(browser);
    ASSERT_EQ(pressed.status, 200) << pressed.body;
    ASSERT_EQ(editTextOf(pressed.body, "WebEdit1"), "stored");
  }
  EXPECT_EQ(peer_.connectionCount(), kSessions);
  EXPECT_EQ(peer_.openConnectionCount(), kSessions);  // each idle session holds its connection

  // One more session's call is held at the peer while its connection is idle for longer than the limit.
  ScriptedReply held;
  held.bytes = getValueReply("held");
  held.hold = true;
  peer_.script(held);
  Browser busy;
  std::thread pressing([&] {
    const HttpResponse pressed = startAndPress(busy);
    EXPECT_EQ(pressed.status, 200) << pressed.body;
    EXPECT_EQ(editTextOf(pressed.body, "WebEdit1"), "held");
    EXPECT_EQ(alertOf(pressed.body).value_or(""), "");
  });
  ASSERT_TRUE(peer_.waitForRequests(kSessions + 1));

  std::this_thread::sleep_for(300ms);  // several clean-up passes within the idle time close nothing
  EXPECT_EQ(peer_.openConnectionCount(), kSessions + 1);
  setClockAhead(15s);
  EXPECT_TRUE(eventually([&] { return peer_.openConnectionCount() == 1; })) << peer_.openConnectionCount();
  peer_.release();
  pressing.join();

  // The next press sets the URL and so opens a new connection, as before; idle, that one goes too.
  const std::uint64_t page = pageNumberOf(submit(busy, *host_, Submission("WebButton1", 2)).body).value_or(0);
  ASSERT_EQ(page, 3u);
  // The peer sees the old connection's end a moment after the host closed it.
  EXPECT_TRUE(eventually([&] { return peer_.openConnectionCount() == 1; })) << peer_.openConnectionCount();
  setClockAhead(30s);
  EXPECT_TRUE(eventually([&] { return peer_.openConnectionCount() == 0; })) << peer_.openConnectionCount();
}

// With room for one idle connection, two sessions pressing in turn each call on a fresh connection,
// and only the last one stays open.
TEST_F(ServiceConnectionsHttp, WithOneIdleConnectionTwoSessionsPressingInTurnBothWork) {
  startHost("1");
  Browser first, second;
  std::uint64_t pages[2] = {startSession(first, *host_), startSession(second, *host_)};
  Browser* browsers[2] = {&first, &second};
  for (int press = 0; press < 6; ++press) {
    SCOPED_TRACE(press);
    const int who = press % 2;
    const HttpResponse pressed = submit(*browsers[who], *host_, Submission("WebButton1", pages[who]));
    ASSERT_EQ(pressed.status, 200) << pressed.body;
    EXPECT_EQ(alertOf(pressed.body).value_or(""), "");
    EXPECT_EQ(editTextOf(pressed.body, "WebEdit1"), "stored");
    pages[who] = pageNumberOf(pressed.body).value_or(0);
    EXPECT_EQ(peer_.connectionCount(), press + 1) << "each call on a fresh connection";
    EXPECT_TRUE(eventually([&] { return peer_.openConnectionCount() == 1; })) << peer_.openConnectionCount();
  }
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 6u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].connectionIndex, static_cast<int>(i));
    EXPECT_EQ(requests[i].header("SOAPAction"), "\"urn:uIntf-IMyInterface#GetValue\"");
  }
}

}  // namespace
}  // namespace multisoap::test
