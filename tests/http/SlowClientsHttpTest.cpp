// 2,000 clients trickling their request heads from 100 addresses hold no thread and lock nobody out:
// a user beside them starts, sets and gets as usual, and each trickler gets 408 at the head deadline
// however steadily it keeps sending.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/http/ServerControllerPageText.h"
#include "tests/support/ConnectionCrowd.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTricklers = 2000;
constexpr auto kHeadTimeout = 2s;

TEST(SlowClientsHttp, TricklersGet408AtTheDeadlineWhileAUserIsServed) {
  ASSERT_GE(raiseOwnOpenFileLimit(), kTricklers + 200);
  DemoService service;
  ExtensionHostOptions options = hostOptions(service.hostAndPort());
  options.args = {"--head-timeout", std::to_string(kHeadTimeout.count())};
  ExtensionHost host(options);

  const auto opened = Clock::now();  // no connection's deadline comes before opened + kHeadTimeout
  ConnectionCrowd tricklers(host.port(), kTricklers, 100);
  tricklers.sendToAll("GET /multisoap/start HTTP/1.1\r\nHost: 127.0.0.1\r\n");

  // The user works while the crowd trickles.
  std::thread user([&] {
    Browser browser;
    const std::uint64_t first = startSession(browser, host);
    const HttpResponse set = submit(browser, host, {"WebButton2", first, "typed beside the crowd"});
    EXPECT_EQ(set.status, 200) << set.error;
    EXPECT_FALSE(alertOf(set.body).value_or("").size()) << alertOf(set.body).value_or("");
    const HttpResponse get = submit(browser, host, {"WebButton5", first + 1});
    EXPECT_EQ(get.status, 200) << get.error;
    EXPECT_EQ(editTextOf(get.body, "WebEdit3"), "typed beside the crowd");
  });

  // One more header line from every trickler each 200 ms, well past the deadline.
  std::vector<std::string> received;
  std::size_t early = 0;
  for (int line = 0; Clock::now() < opened + kHeadTimeout + 4s && tricklers.closedByPeer() < kTricklers; ++line) {
    tricklers.sendToAll("X-Trickle-" + std::to_string(line) + ": y\r\n");
    received = tricklers.readUntilClosed(Clock::now() + 200ms);
    if (Clock::now() < opened + kHeadTimeout)
      for (const auto& text : received) early += text.empty() ? 0 : 1;
  }
  user.join();
  EXPECT_EQ(early, 0u) << "answered before the deadline";

  EXPECT_EQ(tricklers.closedByPeer(), kTricklers);
  std::size_t timedOut = 0;
  for (const auto& text : received) timedOut += text.rfind("HTTP/1.1 408 ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(timedOut, kTricklers);
  EXPECT_NE(received.front().find("\r\n\r\nRequest head not complete within 2 s\n"), std::string::npos)
      << received.front();

  // Counted, not a line per connection.
  const std::string log = host.process().errorOutput();
  std::size_t lines = 0;
  for (std::size_t at = log.find("answered 408 on "); at != std::string::npos; at = log.find("answered 408 on ", at + 1))
    ++lines;
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 8u) << log;
}

}  // namespace
}  // namespace multisoap::test
