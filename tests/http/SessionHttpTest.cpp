// Sessions as browsers meet them through the real host: binding, refusals, one request at a time, unload.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "extension/web/SessionCookies.h"
#include "tests/http/ServerControllerPageText.h"
#include "tests/support/FakePeer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

// Expected both for a session that does not exist and for one that is busy with another request.
const std::string kNotFound = "Session not found. Session may have expired.";
// Compared letter for letter with the page, spelling included.
const std::string kNoCookies = "Your browser does not seem to support cookies or they are disactivated";
// Served like Chromium, but classed as another browser type.
const std::string kIE6 = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)";
// Both names come from the extension's own header, so the tests follow a change there.
const std::string kSession(kSessionCookieName);
const std::string kCookieCheck(kCookieCheckCookieName);

// The value is escaped here, so tests pass plain text.
std::string getValueReply(const std::string& value) {
  return soapReply("<NS1:GetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"><return xsi:type=\"xsd:string\">" +
                   xmlEscape(value) + "</return></NS1:GetValueResponse>");
}

// Built field by field: designated initialisers would leave -Wextra complaining about the rest.
ExtensionHostOptions servingFrom(const std::string& serverHost) {
  ExtensionHostOptions options;
  options.serverHost = serverHost;
  return options;
}

// Leaves edit2 and edit3 empty, yet submit still sends all three boxes. Checks of what a session
// has stored post only msButton and msPage.
Submission submission(std::uint64_t page, const std::string& button = "", const std::string& edit1 = "") {
  Submission s;
  s.page = page;
  s.button = button;
  s.edit1 = edit1;
  return s;
}

// Each test gets its own peer and host, so request counts start at zero and no session carries
// over.
class SessionHttp : public ::testing::Test {
 protected:
  SessionHttp() : host_(servingFrom(peer_.hostAndPort())) {}

  std::uint64_t start(Browser& browser) { return startSession(browser, host_); }
  // The peer answers the next call with reply once the test releases it.
  void holdNextCall(const std::string& reply) {
    ScriptedReply held;
    held.bytes = reply;
    held.hold = true;
    peer_.script(held);
  }

  // Declared before host_, whose constructor argument is the peer's address; the host is also
  // destroyed first, while its peer still exists.
  FakePeer peer_;
  ExtensionHost host_;
};

// Each case spoils one thing in a copy of a good browser and expects an error page. The untouched
// owner then submits once to show that none of it reached the session.
TEST_F(SessionHttp, RefusalsLeaveTheSessionAsItWas) {
  Browser owner;
  const std::uint64_t page = start(owner);
  // Both cookies must be there to begin with, or the cases that erase one would prove nothing.
  ASSERT_EQ(owner.cookies.count(kSession), 1u);
  ASSERT_EQ(owner.cookies.count(kCookieCheck), 1u);
  // The key is an id, a dash and a creation number. Taking it apart lets the cases below change
  // one half and keep the other valid.
  const std::string key = owner.cookies[kSession];
  const std::size_t dash = key.find('-');
  ASSERT_NE(dash, std::string::npos) << key;
  const std::string id = key.substr(0, dash);
  const long long created = std::stoll(key.substr(dash + 1));

  struct Case {
    std::string name;
    std::function<void(Browser&)> alter;
    int status;
    std::string message;
  };
  // A missing cookie-check cookie brings the cookie notice with status 200, even when the session
  // key is present. With that cookie returned, a bad or missing key or a changed client gives 500.
  // "Other creation time" keeps the real id and lowers the number by one, so the id alone must not
  // be enough.
  const Case cases[] = {
      {"cookie-check cookie not returned", [](Browser& b) { b.cookies.erase(kCookieCheck); }, 200, kNoCookies},
      {"no cookies at all", [](Browser& b) { b.cookies.clear(); }, 200, kNoCookies},
      {"no session key", [](Browser& b) { b.cookies.erase(kSession); }, 500, kNotFound},
      {"unknown session", [&](Browser& b) { b.cookies[kSession] = std::string(32, '0') + "-" + std::to_string(created); },
       500, kNotFound},
      {"other creation time", [&](Browser& b) { b.cookies[kSession] = id + "-" + std::to_string(created - 1); }, 500,
       kNotFound},
      {"malformed key", [](Browser& b) { b.cookies[kSession] = "<b>nonsense</b>-1"; }, 500,
       "Resource <b>nonsense</b> not found."},
      {"other client address", [](Browser& b) { b.sourceAddress = "127.0.0.2"; }, 500,
       "Security Exception: The IP you are using is different than the one that is assigned to the specified "
       "session."},
      {"other browser", [](Browser& b) { b.userAgent = kIE6; }, 500,
       "Security Exception: The browser you are using is different than the one that is assigned to the specified "
       "session."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so changes do not add up and the owner keeps its good cookies.
    Browser other = owner;
    c.alter(other);
    // Sends a text of its own, which would show up in the owner's box at the end had a refused
    // request been applied.
    const HttpResponse response = submit(other, host_, submission(page, "", "refused"));
    expectErrorPage(response, c.status, c.message);
    EXPECT_EQ(response.body.find("<b>nonsense"), std::string::npos);  // the key's text is shown, never markup
    // A refusal sets no cookie, so it cannot replace the key the browser holds.
    EXPECT_TRUE(response.headersNamed("Set-Cookie").empty());
  }

  // Nothing of the refused requests reached the session: same page number, same texts.
  const HttpResponse after = owner.post(host_.url("EXEC"), {{"msButton", ""}, {"msPage", std::to_string(page)}});
  ASSERT_EQ(after.status, 200) << after.body;
  // Only this accepted submission advances the number: a start at page 1 gives 2 here, whereas a
  // counted refusal would have made it higher.
  EXPECT_EQ(pageNumberOf(after.body), page + 1);
  EXPECT_EQ(editTextOf(after.body, "WebEdit1"), "");
}

// The start itself still succeeds and shows a page; the refusal comes with the first submission,
// which returns no cookies.
TEST_F(SessionHttp, CookiesTurnedOffNeverGetPastTheStart) {
  Browser browser;
  browser.acceptCookies = false;
  const std::uint64_t page = start(browser);
  expectErrorPage(submit(browser, host_, submission(page, "WebButton1")), 200, kNoCookies);
  // WebButton1 would call the service, so an empty list shows that the refusal came before the
  // button was acted on.
  EXPECT_TRUE(peer_.requests().empty());
}

// The second start overwrites the browser's session cookie. Keeping both keys lets the test switch
// between the sessions by putting either one back.
TEST_F(SessionHttp, SecondStartOfABrowserWinsAndTheFirstSessionLivesOn) {
  Browser browser;
  const std::uint64_t firstPage = start(browser);
  const std::string firstKey = browser.cookies[kSession];
  const std::uint64_t secondPage = start(browser);
  const std::string secondKey = browser.cookies[kSession];
  // With equal keys the rest would be talking to a single session.
  ASSERT_NE(firstKey, secondKey);

  HttpResponse response = submit(browser, host_, submission(secondPage, "", "second"));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(editTextOf(response.body, "WebEdit1"), "second");

  browser.cookies[kSession] = firstKey;
  // The first session has accepted nothing yet, so its page number is still the one from its
  // start.
  response = submit(browser, host_, submission(firstPage, "", "first"));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(editTextOf(response.body, "WebEdit1"), "first");

  // Each session has its own page: the second still shows its own text.
  browser.cookies[kSession] = secondKey;
  // One submission was accepted in this session, hence secondPage + 1. No edit field is sent, so
  // the box shows the stored text.
  response = browser.post(host_.url("EXEC"), {{"msButton", ""}, {"msPage", std::to_string(secondPage + 1)}});
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(editTextOf(response.body, "WebEdit1"), "second");
}

TEST_F(SessionHttp, SubmissionWhileTheSessionServesAnotherIsRefusedAndTheFirstCompletes) {
  holdNextCall(getValueReply("held value"));

  Browser window1;
  const std::uint64_t page = start(window1);
  // Copied after the start, since the cookies exist only from then on.
  Browser window2 = window1;  // a second window of the same browser: same cookies

  HttpResponse first;
  std::thread firstRequest([&] { first = submit(window1, host_, submission(page, "WebButton1")); });
  // Once the peer has the call, the first request is certainly inside the session. Without this
  // wait the second could get there first and the roles would swap.
  ASSERT_TRUE(peer_.waitForRequests(1));

  // Runs to its end while the first call is still held, so the host has to refuse at once and not
  // queue the request.
  const HttpResponse second = submit(window2, host_, submission(page, "WebButton1", "second"));
  peer_.release(true);
  // first is written by the other thread and may be read only after this join.
  firstRequest.join();

  expectErrorPage(second, 500, kNotFound);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(editTextOf(first.body, "WebEdit1"), "held value");
  EXPECT_EQ(peer_.requests().size(), 1u);  // the refused one called nobody

  // The completed press advanced the page by one and the refused one did not, so page + 1 is
  // accepted.
  const HttpResponse next =
      window1.post(host_.url("EXEC"), {{"msButton", ""}, {"msPage", std::to_string(page + 1)}});
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(editTextOf(next.body, "WebEdit1"), "held value");
}

// Two sessions take turns on one host, and each page is searched for the other user's texts.
TEST_F(SessionHttp, OneUsersEditTextsAreNeverSeenByAnother) {
  Browser alice;
  Browser bob;
  const std::uint64_t alicePage = start(alice);
  Submission secrets = submission(alicePage, "", "alice secret 1");
  secrets.edit2 = "alice secret 2";
  secrets.edit3 = "alice secret 3";
  HttpResponse response = submit(alice, host_, secrets);
  ASSERT_EQ(response.status, 200) << response.body;

  // Bob starts only after Alice's texts are stored, so anything shared between sessions would
  // already hold them.
  const std::uint64_t bobPage = start(bob);
  // Bob's submission carries no edit fields: his boxes keep what his own page holds.
  response = bob.post(host_.url("EXEC"), {{"msButton", ""}, {"msPage", std::to_string(bobPage)}});
  ASSERT_EQ(response.status, 200) << response.body;
  // Searches the whole page and not just the boxes; the three secrets share this prefix, so one
  // search covers them.
  EXPECT_EQ(response.body.find("alice secret"), std::string::npos);
  for (const char* edit : {"WebEdit1", "WebEdit2", "WebEdit3"}) EXPECT_EQ(editTextOf(response.body, edit), "") << edit;

  response = submit(bob, host_, submission(bobPage + 1, "", "bob's"));
  ASSERT_EQ(response.status, 200) << response.body;
  // Bob's two submissions do not move Alice's number: she has had one accepted, so hers is
  // alicePage + 1.
  response = alice.post(host_.url("EXEC"), {{"msButton", ""}, {"msPage", std::to_string(alicePage + 1)}});
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(editTextOf(response.body, "WebEdit1"), "alice secret 1");
  // Looks for "bob" alone, because the apostrophe in "bob's" may be escaped in the page.
  EXPECT_EQ(response.body.find("bob"), std::string::npos);
}

// Stops the host while two sessions are idle and a third waits for the peer. The waiting press
// must still get its full answer, and the exit must be orderly.
TEST_F(SessionHttp, UnloadWithIdleSessionsAndARequestInFlightEndsCleanly) {
  holdNextCall(getValueReply("answered during unload"));

  Browser alice;
  Browser bob;
  Browser carol;
  start(alice);
  start(bob);
  const std::uint64_t page = start(carol);
  const std::filesystem::path cache = host_.folder() / "Cache";
  // The folder has to exist now, or its absence at the end would show nothing.
  ASSERT_TRUE(std::filesystem::is_directory(cache));

  HttpResponse inFlight;
  std::thread request([&] { inFlight = submit(carol, host_, submission(page, "WebButton1")); });
  ASSERT_TRUE(peer_.waitForRequests(1));

  // Starts at a value other than 0, so that only a status returned by stop can pass the check
  // below.
  int exitStatus = -2;
  // Stopping gets a thread of its own, because this one must release the held call in the
  // meantime.
  std::thread unload([&] { exitStatus = host_.stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the signal lands while the call is held
  // Released only after the pause; done earlier, the press could finish before the stop begins.
  peer_.release(true);
  // Both threads are joined before exitStatus and inFlight are read.
  request.join();
  unload.join();

  EXPECT_EQ(exitStatus, 0);
  EXPECT_EQ(inFlight.status, 200) << inFlight.error;
  EXPECT_EQ(editTextOf(inFlight.body, "WebEdit1"), "answered during unload");
  EXPECT_FALSE(std::filesystem::exists(cache));  // every session ended, then the folder went
}

}  // namespace
}  // namespace multisoap::test
