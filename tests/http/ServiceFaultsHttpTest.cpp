// When the SOAP peer fails, through the real extension-host: the press ends in its alert, the
// session stays usable and other sessions carry on; when the peer comes back, values flow again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/http/ServerControllerPageText.h"
#include "tests/support/FakePeer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kSection1 = "/demos/soap/location1/IMyInterface";
const std::string kSection2 = "/demos/soap/location2/subdir1/IMyInterface";
const std::string kSection3 = "/demos/soap/some/other/url/IMyInterface";
const std::string kGetAction = " - SOAPAction:urn:uIntf-IMyInterface#GetValue";
const std::string kSetAction = " - SOAPAction:urn:uIntf-IMyInterface#SetValue";

std::string getValueReply(const std::string& value) {
  return soapReply("<NS1:GetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"><return xsi:type=\"xsd:string\">" +
                   xmlEscape(value) + "</return></NS1:GetValueResponse>");
}

// One browser user with a session: presses carry the three edit texts and follow the page number.
class User {
 public:
  explicit User(const ExtensionHost& host) : host_(host), page_(startSession(browser_, host)) {}

  HttpResponse press(const std::string& button, const std::string& edit1 = "", const std::string& edit2 = "",
                     const std::string& edit3 = "") {
    HttpResponse response = submit(browser_, host_, {button, page_, edit1, edit2, edit3});
    if (const auto next = pageNumberOf(response.body)) page_ = *next;
    return response;
  }

 private:
  const ExtensionHost& host_;
  Browser browser_;
  std::uint64_t page_;
};

// The page came back with no alert and these edit texts.
void expectPage(const HttpResponse& response, const std::vector<std::string>& texts) {
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(alertOf(response.body).value_or(""), "");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(editTextOf(response.body, "WebEdit" + std::to_string(i + 1)), texts[i]) << "WebEdit" << i + 1;
  }
}

// The page came back with the alert and the texts as submitted.
std::string alertWithTexts(const HttpResponse& response, const std::vector<std::string>& texts) {
  EXPECT_EQ(response.status, 200);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(editTextOf(response.body, "WebEdit" + std::to_string(i + 1)), texts[i]) << "WebEdit" << i + 1;
  }
  return alertOf(response.body).value_or("");
}

TEST(ServiceFaultsHttpTest, ServiceStopsMidRunAndComesBackOnTheSamePort) {
  auto demo = std::make_unique<DemoService>();
  const int port = demo->port();
  const std::string base = "http://" + demo->hostAndPort();
  ExtensionHost host(hostOptions(demo->hostAndPort()));
  const pid_t hostPid = host.process().pid();
  User writer(host);
  User reader(host);

  expectPage(writer.press("WebButton2", "before"), {"before", "", ""});
  expectPage(reader.press("WebButton5"), {"", "", "before"});

  ASSERT_EQ(demo->process().stop(), 0);
  demo.reset();

  // Every press meanwhile gets the connection failure; what the users typed stays on their pages.
  const std::string refused = "Failed to connect to 127.0.0.1 port " + std::to_string(port) + " after ";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string get = alertWithTexts(writer.press("WebButton3", "one", "two", "three"), {"one", "two", "three"});
    EXPECT_THAT(get, StartsWith(refused));
    EXPECT_THAT(get, EndsWith(": Couldn't connect to server - URL:" + base + kSection2 + kGetAction));
    const std::string set = alertWithTexts(reader.press("WebButton2", "lost", "", "kept"), {"lost", "", "kept"});
    EXPECT_THAT(set, StartsWith(refused));
    EXPECT_THAT(set, EndsWith(": Couldn't connect to server - URL:" + base + kSection1 + kSetAction));
  }

  demo = std::make_unique<DemoService>(port);
  ASSERT_EQ(demo->port(), port);

  // Values flow again through the same host process and the same sessions.
  expectPage(writer.press("WebButton6", "one", "two", "after"), {"one", "two", "after"});
  expectPage(reader.press("WebButton1", "x", "", "kept"), {"after", "", "kept"});
  expectPage(writer.press("WebButton3", "one", "", "after"), {"one", "after", "after"});
  EXPECT_TRUE(host.process().running());
  EXPECT_EQ(host.process().pid(), hostPid);
}

// A peer that misbehaves on section 1's path and answers section 2's well.
class ServiceFaultsBadPeerHttp : public ::testing::Test {
 protected:
  ServiceFaultsBadPeerHttp() {
    peer_.setHandler([this](const RecordedRequest& request) {
      if (request.target == kSection2) return ScriptedReply{.bytes = getValueReply("fine")};
      std::lock_guard lock(mutex_);
      return bad_;
    });
  }
  void misbehaveWith(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    bad_ = std::move(reply);
  }

  std::mutex mutex_;  // guards bad_; declared first, as the peer's threads use it until the peer is gone
  ScriptedReply bad_;
  FakePeer peer_;
  ExtensionHost host_{hostOptions(peer_.hostAndPort(), {{"MULTISOAP_TRANSPORT_TIMEOUT_SECONDS", "2"}})};
};

TEST_F(ServiceFaultsBadPeerHttp, EachEndsThePressWithItsErrorWhileOtherSessionsComplete) {
  const std::string section1 = peer_.baseUrl() + kSection1;
  const std::string tooSlow =
      "Operation too slow. Less than 64 bytes/sec transferred the last 2 seconds - URL:" + section1 + kGetAction;
  constexpr std::size_t kLarge = 50u * 1024 * 1024;

  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string alert;
    bool stalls;  // still running while the others press
  };
  ScriptedReply silent;
  silent.hold = true;
  ScriptedReply trickling;
  trickling.bytes = getValueReply("never complete");
  trickling.trickle = 1000ms;
  ScriptedReply cutOff;
  cutOff.bytes = getValueReply("cut off");
  cutOff.cutAfter = cutOff.bytes.size() - 10;
  ScriptedReply large;
  large.bytes = httpReplyHead(200, "OK", "text/xml", kLarge);
  large.fillerBytes = kLarge;
  const Case cases[] = {
      {"accepts and never answers", silent, tooSlow, true},
      {"answers a byte a second", trickling, tooSlow, true},
      {"closes mid-reply", cutOff, "transfer closed with 10 bytes remaining to read - URL:" + section1 + kGetAction,
       false},
      // The message's CR LF line ends reach the alert as line feeds alone.
      {"sends 50 MiB that is not XML", large, "Start tag expected, '<' not found\nLine: 1\n" + std::string(40, 'x'),
       false},
  };

  std::vector<std::unique_ptr<User>> others;
  for (int i = 0; i < 3; ++i) others.push_back(std::make_unique<User>(host_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    misbehaveWith(c.reply);
    User victim(host_);
    const std::size_t before = peer_.requests().size();
    std::future<HttpResponse> stuck =
        std::async(std::launch::async, [&] { return victim.press("WebButton1", "kept1", "kept2", "kept3"); });
    ASSERT_TRUE(peer_.waitForRequests(before + 1));

    std::vector<std::future<HttpResponse>> presses;
    for (auto& other : others) {
      presses.push_back(std::async(std::launch::async, [&other] {
        other->press("WebButton3", "a", "", "c");
        return other->press("WebButton3", "a", "", "c");
      }));
    }
    for (auto& press : presses) expectPage(press.get(), {"a", "fine", "c"});
    if (c.stalls) {
      EXPECT_EQ(stuck.wait_for(0s), std::future_status::timeout) << "the others waited for it";
    }

    EXPECT_EQ(alertWithTexts(stuck.get(), {"kept1", "kept2", "kept3"}), c.alert);
    peer_.release(true);
    // The failed press let go of its session.
    expectPage(victim.press("WebButton3", "kept1", "", "kept3"), {"kept1", "fine", "kept3"});
  }
}

}  // namespace
}  // namespace multisoap::test
