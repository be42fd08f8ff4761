// The text sessions hold, bounded per session, per client address and per host: a press that would
// grow it past a bound is refused with 503 and applies nothing; every other session goes on.
#include <gtest/gtest.h>

#include "tests/http/ServerControllerPageText.h"
#include "tests/support/FakePeer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

// Sends presses to an extension host whose text bounds are small enough for a few boxes to reach,
// and checks which bound refuses. After a refusal the boxes are read back through expectTexts, so
// the session's remaining texts are checked as well as the status. The page number in User links
// these calls: a 200 answer renews it, a refusal leaves it. A second fixture checks the session
// bound that applies when no limits are set.
constexpr std::size_t kKiB = 1024;
// The 65536 is 64 * 1024, the session bound the first fixture sets, so the two have to change
// together.
const std::string kSessionFull =
    "Too much text: the edit boxes of one session hold at most 65536 bytes in all. Nothing of this submission was "
    "applied.";
const std::string kClientFull = "Too much text is held for your address. Please try again later.";
const std::string kHostFull = "Too much text is held on this server. Please try again later.";

// The value goes in unescaped, so it must be free of XML markup characters such as < and &.
std::string getValueReply(const std::string& value) {
  return soapReply("<NS1:GetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"><return xsi:type=\"xsd:string\">" +
                   value + "</return></NS1:GetValueResponse>");
}

// A user of one client address, with the page number of its session's current page.
struct User {
  Browser browser;
  std::uint64_t page = 0;
};

class SessionTextHttp : public ::testing::Test {
 protected:
  // 64 KiB a session, 96 KiB a client address, 160 KiB in all.
  SessionTextHttp()
      : host_(hostOptions(peer_.hostAndPort(), {{"MULTISOAP_MAX_TEXT_PER_SESSION", std::to_string(64 * kKiB)},
                                                {"MULTISOAP_MAX_TEXT_PER_CLIENT", std::to_string(96 * kKiB)},
                                                {"MULTISOAP_MAX_TEXT", std::to_string(160 * kKiB)}})) {}

  User start(const std::string& address) {
    User user;
    user.browser.sourceAddress = address;
    user.page = startSession(user.browser, host_);
    return user;
  }

  // A press of no button that sends only the fields given: the boxes left out keep their texts.
  HttpResponse press(User& user, std::vector<std::pair<std::string, std::string>> fields,
                     const std::string& button = "") {
    fields.emplace_back("msButton", button);
    fields.emplace_back("msPage", std::to_string(user.page));
    HttpResponse response = user.browser.post(host_.url("EXEC"), fields);
    // A refusal keeps the old number, which lets expectTexts press again and show that the
    // session's page did not move. A 200 body without a page number gives 0.
    if (response.status == 200) user.page = pageNumberOf(response.body).value_or(0);
    return response;
  }

  void expectRefused(const HttpResponse& response, const std::string& message) {
    expectErrorPage(response, 503, message);
    EXPECT_EQ(response.header("Retry-After"), "60");
    EXPECT_TRUE(response.headersNamed("Set-Cookie").empty());
  }

  // The session's boxes hold these texts, on its current page number.
  void expectTexts(User& user, const std::string& edit1, const std::string& edit2 = "") {
    // With no box sent, the answer shows the texts the session holds. This is itself a press, so a
    // 200 also renews user.page.
    const HttpResponse response = press(user, {});
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_FALSE(alertOf(response.body).has_value()) << "the page number had moved";
    EXPECT_EQ(editTextOf(response.body, "WebEdit1"), edit1);
    EXPECT_EQ(editTextOf(response.body, "WebEdit2"), edit2);
    EXPECT_EQ(editTextOf(response.body, "WebEdit3"), "");
  }

  // Declared before host_, because the constructor needs the peer's address for the host's
  // options; the host is also destroyed first.
  FakePeer peer_;
  ExtensionHost host_;
};

TEST_F(SessionTextHttp, PressesThatWouldPassABoundAreRefusedAndOtherSessionsGoOn) {
  const std::string a40(40 * kKiB, 'a');
  const std::string b40(40 * kKiB, 'b');
  const std::string c60(60 * kKiB, 'c');
  User alice1 = start("127.0.0.1");
  User alice2 = start("127.0.0.1");
  User carol = start("127.0.0.2");
  User dave = start("127.0.0.3");
  ASSERT_EQ(press(alice1, {{"WebEdit1", a40}}).status, 200);
  {
    SCOPED_TRACE("the session's own bound: a second box would take it to 70 KiB");
    expectRefused(press(alice1, {{"WebEdit2", std::string(30 * kKiB, 'x')}}), kSessionFull);
    expectTexts(alice1, a40);
  }
  ASSERT_EQ(press(alice2, {{"WebEdit1", b40}}).status, 200);
  {
    SCOPED_TRACE("the client's bound: 100 KiB over two sessions");
    // This session alone would hold 60 KiB, within its 64. Together with alice1's 40 KiB the
    // address would reach 100, over 96.
    expectRefused(press(alice2, {{"WebEdit2", std::string(20 * kKiB, 'x')}}), kClientFull);
    expectTexts(alice2, b40);
  }
  ASSERT_EQ(press(carol, {{"WebEdit1", c60}}).status, 200);  // another address has room of its own
  {
    SCOPED_TRACE("the host's bound: 170 KiB in all");
    // The other sessions hold 40 + 40 + 60 = 140 KiB. Dave's 30 fit his own session and address,
    // so the host's 160 is the bound that refuses.
    expectRefused(press(dave, {{"WebEdit1", std::string(30 * kKiB, 'd')}}), kHostFull);
    expectTexts(dave, "");
  }
  {
    SCOPED_TRACE("room comes back as a session's texts shrink");
    // Emptying this box takes the total from 140 to 100 KiB. Dave's 30 then make 130 and alice2's
    // 20 make 150, within 160, while the shared address of alice1 and alice2 holds 60 of its 96.
    ASSERT_EQ(press(alice1, {{"WebEdit1", ""}}).status, 200);
    ASSERT_EQ(press(dave, {{"WebEdit1", std::string(30 * kKiB, 'd')}}).status, 200);
    ASSERT_EQ(press(alice2, {{"WebEdit2", std::string(20 * kKiB, 'y')}}).status, 200);
  }
  expectTexts(alice1, "");
  expectTexts(alice2, b40, std::string(20 * kKiB, 'y'));
  expectTexts(carol, c60);
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(SessionTextHttp, AValueFetchedPastTheBoundIsRefusedAndTheBoxesKeepTheirTexts) {
  ScriptedReply large;
  large.bytes = getValueReply(std::string(30 * kKiB, 'v'));
  peer_.script(large);
  User user = start("127.0.0.1");
  const std::string typed(40 * kKiB, 't');
  // The typed 40 KiB and 5 bytes fit the 64 KiB bound; the fetched 30 KiB take the session past
  // 70. The typed text is dropped along with the fetched value, so the boxes read back empty.
  expectRefused(press(user, {{"WebEdit1", typed}, {"WebEdit2", "small"}}, "WebButton3"), kSessionFull);
  EXPECT_EQ(peer_.requests().size(), 1u);  // the handler ran; what it fetched was not kept
  expectTexts(user, "");
}

class SessionTextDefaultsHttp : public ::testing::Test {
 protected:
  SessionTextDefaultsHttp() : host_(hostOptions(peer_.hostAndPort())) {
    peer_.setDefaultReply({.bytes = soapReply("<NS1:SetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"/>")});
  }
  FakePeer peer_;
  ExtensionHost host_;
};

TEST_F(SessionTextDefaultsHttp, ASetValueOfAQuarterMegabyteGoesThroughAndOneByteMoreIsRefused) {
  Browser browser;
  std::uint64_t page = startSession(browser, host_);
  const std::string value(256 * kKiB, 'v');
  HttpResponse response = submit(browser, host_, {"WebButton2", page, value});
  ASSERT_EQ(response.status, 200) << response.body.substr(0, 400);
  EXPECT_FALSE(alertOf(response.body).has_value());
  ASSERT_EQ(peer_.requests().size(), 1u);
  EXPECT_NE(peer_.requests()[0].body.find(value), std::string::npos);

  // The first press filled the bound with 262,144 bytes and moved the page on by one. The extra
  // "x" makes 262,145, and the unchanged request count shows that the refusal comes before any
  // SOAP call.
  response = submit(browser, host_, {"WebButton2", page + 1, value, "x"});
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(peer_.requests().size(), 1u);
}

}  // namespace
}  // namespace multisoap::test
