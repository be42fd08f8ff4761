// The web request layer's limit of 32 requests at once, and unloading with requests in flight, through
// the real extension-host against a SOAP peer that holds its replies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "tests/support/FakePeer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

using ::testing::HasSubstr;

const std::string kValueReply = soapReply(
    "<NS1:GetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\" "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<return xsi:type=\"xsd:string\">stored</return></NS1:GetValueResponse>");

// A gate the peer's handler waits at, opened by the test.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Presses a section's GetValue on a freshly started page.
HttpResponse pressGetValue(Browser& browser, const ExtensionHost& host, const char* button) {
  return browser.post(host.url("EXEC"), {{"msPage", "1"}, {"msButton", button}});
}

TEST(ExtensionConcurrencyHttpTest, The33rdRequestIsRefusedAtOnceAndTheNextServedAfterOneEnds) {
  FakePeer peer;
  Gate gate;
  // Section 2's calls wait at the gate; every other call is held until released.
  peer.setHandler([&](const RecordedRequest& request) {
    ScriptedReply reply;
    reply.bytes = kValueReply;
    if (request.target.find("location2") != std::string::npos) {
      gate.wait();
    } else {
      reply.hold = true;
    }
    return reply;
  });
  ExtensionHostOptions options;
  options.serverHost = peer.hostAndPort();
  ExtensionHost host(options);

  constexpr int kLimit = 32;
  std::vector<std::unique_ptr<Browser>> browsers;
  for (int i = 0; i <= kLimit; ++i) {
    browsers.push_back(std::make_unique<Browser>());
    ASSERT_EQ(browsers.back()->get(host.url("start")).status, 200);
  }

  std::vector<std::future<HttpResponse>> inFlight;
  for (int i = 0; i < kLimit; ++i) {
    const char* button = i == 0 ? "WebButton3" : "WebButton1";
    inFlight.push_back(std::async(std::launch::async, [&, i, button] { return pressGetValue(*browsers[i], host, button); }));
  }
  ASSERT_TRUE(peer.waitForRequests(kLimit, std::chrono::seconds(30)));

  Browser& last = *browsers[kLimit];
  const HttpResponse refused = pressGetValue(last, host, "WebButton3");
  EXPECT_EQ(refused.status, 500);
  EXPECT_THAT(refused.body, HasSubstr("Maximum number of concurrent connections exceeded.  Please try again later"));
  // The status line as the client reads it: the reason phrase is the layer's message.
  EXPECT_EQ(refused.statusLine, "HTTP/1.1 500 Maximum number of concurrent connections exceeded.  Please try again later");

  gate.open();
  const HttpResponse first = inFlight[0].get();
  EXPECT_EQ(first.status, 200);
  EXPECT_THAT(first.body, HasSubstr("value=\"stored\""));

  // The refused submission applied nothing, so the page number is still the first one.
  const HttpResponse next = pressGetValue(last, host, "WebButton3");
  EXPECT_EQ(next.status, 200);
  EXPECT_THAT(next.body, HasSubstr("value=\"stored\""));

  peer.release(true);
  for (int i = 1; i < kLimit; ++i) EXPECT_EQ(inFlight[i].get().status, 200) << i;
  EXPECT_EQ(peer.requests().size(), static_cast<std::size_t>(kLimit + 1));
}

TEST(ExtensionConcurrencyHttpTest, ShutdownWithRequestsInFlightLetsThemFinishAndUnloads) {
  FakePeer peer;
  ScriptedReply held;
  held.bytes = kValueReply;
  held.hold = true;
  peer.setDefaultReply(held);
  ExtensionHostOptions options;
  options.serverHost = peer.hostAndPort();
  ExtensionHost host(options);
  const std::filesystem::path cache = host.folder() / "Cache";

  std::vector<std::unique_ptr<Browser>> browsers;
  std::vector<std::future<HttpResponse>> inFlight;
  for (int i = 0; i < 3; ++i) {
    browsers.push_back(std::make_unique<Browser>());
    ASSERT_EQ(browsers.back()->get(host.url("start")).status, 200);
  }
  Browser idle;  // a session that is idle at unload
  ASSERT_EQ(idle.get(host.url("start")).status, 200);
  for (auto& browser : browsers) {
    inFlight.push_back(std::async(std::launch::async, [&] { return pressGetValue(*browser, host, "WebButton1"); }));
  }
  ASSERT_TRUE(peer.waitForRequests(3, std::chrono::seconds(30)));
  EXPECT_TRUE(std::filesystem::is_directory(cache));

  std::future<int> exit = std::async(std::launch::async, [&] { return host.stop(); });
  peer.release(true);
  for (auto& response : inFlight) {
    const HttpResponse finished = response.get();
    EXPECT_EQ(finished.status, 200);
    EXPECT_THAT(finished.body, HasSubstr("value=\"stored\""));
  }
  EXPECT_EQ(exit.get(), 0);
  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_FALSE(std::filesystem::exists(host.folder() / "multisoap.err"));
}

}  // namespace
}  // namespace multisoap::test
