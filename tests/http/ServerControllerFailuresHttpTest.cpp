// How failures reach the browser: alerts on the page, resynchronisation, error pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "extension/web/SessionCookies.h"
#include "tests/http/ServerControllerPageText.h"
#include "tests/support/FakePeer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

// Provokes failures in the SOAP call, the page number, the cookies and the command, and checks
// what the browser gets for each. The fixture ties a scriptable peer to a host that calls it, so a
// test sets the reply, submits a button and then counts the requests that reached the peer. SOAP
// faults and outdated pages leave the session usable and show an alert, while missing cookies and
// an unknown command end in an error page. The last test swaps the scripted peer for a DemoService
// and sends a value there and back.
const std::string kResyncWarning =
    "You have attempted to post or refresh data from a page that  depends on information that is no longer "
    "available to the server application.\r\n\r\nYour attempted changes will be ignored. You will now be "
    "resynced to the current place in the application.";

// Makes a comparison independent of the line-end style: "a\r\n\r\nb" becomes "a\n\nb". Both sides
// have to go through it.
std::string withoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// The extension with a scriptable SOAP peer as the demonstration server.
class ServerControllerFailures : public ::testing::Test {
 protected:
  // Reads the peer's address, so peer_ must be constructed by now.
  ServerControllerFailures() : host_(hostOptions(peer_.hostAndPort())) {}

  std::uint64_t start(Browser& browser) { return startSession(browser, host_); }

  // Has to stay above host_: members are built in declaration order and destroyed in reverse, so
  // the peer exists before the host and outlives it.
  FakePeer peer_;
  ExtensionHost host_;
};

// The message mixes quotes, a closing script tag, an ampersand, non-ASCII letters and a newline,
// and must come back from the alert unchanged. The fault still advances the page and keeps the
// typed text.
TEST_F(ServerControllerFailures, HandlerExceptionShowsTheSamePageAndItsMessageExactly) {
  const std::string message = "It's a \"quoted\" </script> & <b>Grüße</b>\nsecond line";
  peer_.setDefaultReply({.bytes = faultReply(message)});
  Browser browser;
  const std::uint64_t page = start(browser);

  const HttpResponse response = submit(browser, host_, {"WebButton1", page, "typed", "two"});
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(alertOf(response.body), message);
  // A raw closing tag would end the script element early. The search includes the " &" that
  // follows it in the message, so the page's own closing tags do not match.
  EXPECT_EQ(response.body.find("</script> &"), std::string::npos) << "message left unescaped";
  EXPECT_EQ(pageNumberOf(response.body), page + 1);
  EXPECT_EQ(editTextOf(response.body, "WebEdit1"), "typed");
  EXPECT_EQ(editTextOf(response.body, "WebEdit2"), "two");
  ASSERT_EQ(peer_.requests().size(), 1u);
  EXPECT_EQ(peer_.requests()[0].target, "/demos/soap/location1/IMyInterface");

  // The alert belongs to that one page.
  peer_.setDefaultReply({.bytes = faultReply("Value locked")});
  // Uses page + 1 because the failed call moved the session on as well.
  const HttpResponse next = submit(browser, host_, {"WebButton3", page + 1});
  ASSERT_EQ(next.status, 200);
  EXPECT_EQ(alertOf(next.body), "Value locked");
  EXPECT_EQ(next.body.find("second line"), std::string::npos);
}

// With a start page of 1, the first submission leads to 2; sending 1 again is outdated and must
// bring back 2, not 3.
TEST_F(ServerControllerFailures, OutdatedSubmissionGetsTheCurrentPageAndTheResyncAlert) {
  peer_.setDefaultReply({.bytes = faultReply("first call")});
  Browser browser;
  const std::uint64_t page = start(browser);
  const HttpResponse current = submit(browser, host_, {"WebButton1", page, "kept"});
  ASSERT_EQ(pageNumberOf(current.body), page + 1);

  // Again from the first page, as after a step back in the history.
  const HttpResponse stale =
      submit(browser, host_, {"WebButton2", page, "ignored", "ignored"});
  ASSERT_EQ(stale.status, 200);
  ASSERT_TRUE(alertOf(stale.body).has_value()) << stale.body;
  EXPECT_EQ(withoutCarriageReturns(*alertOf(stale.body)), withoutCarriageReturns(kResyncWarning));
  EXPECT_EQ(pageNumberOf(stale.body), page + 1);
  EXPECT_EQ(editTextOf(stale.body, "WebEdit1"), "kept");
  // The first submission left this field empty and the outdated one sent "ignored", so an empty
  // field shows that nothing of the latter was stored.
  EXPECT_EQ(editTextOf(stale.body, "WebEdit2"), "");
  // The one request is the earlier WebButton1 call.
  EXPECT_EQ(peer_.requests().size(), 1u) << "a handler ran for the outdated page";

  // The current page still works.
  const HttpResponse after = submit(browser, host_, {"WebButton1", page + 1, "kept"});
  EXPECT_EQ(alertOf(after.body), "first call");
  EXPECT_EQ(peer_.requests().size(), 2u);
}

TEST_F(ServerControllerFailures, RequestFailuresGetTheErrorPage) {
  struct Case {
    const char* name;
    bool dropSessionCookie;
    bool dropCookieCheckCookie;
    int status;
    std::string message;
  };
  // The first two rows show the precedence: without the cookie-check cookie the answer is the
  // cookie message with status 200, whether or not the session cookie came back. Only when the
  // check cookie is present does a missing session become a 500.
  const Case cases[] = {
      {"no cookies returned", true, true, 200,
       "Your browser does not seem to support cookies or they are disactivated"},
      {"cookie-check cookie missing", false, true, 200,
       "Your browser does not seem to support cookies or they are disactivated"},
      {"session cookie missing", true, false, 500, "Session not found. Session may have expired."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Browser browser;
    const std::uint64_t page = start(browser);
    // Both cookies must have been set at the start, or erasing one would change nothing and the
    // row would prove nothing.
    ASSERT_EQ(browser.cookies.count(std::string(kSessionCookieName)), 1u);
    ASSERT_EQ(browser.cookies.count(std::string(kCookieCheckCookieName)), 1u);
    if (c.dropSessionCookie) browser.cookies.erase(std::string(kSessionCookieName));
    if (c.dropCookieCheckCookie) browser.cookies.erase(std::string(kCookieCheckCookieName));
    expectErrorPage(submit(browser, host_, {"WebButton1", page}), c.status, c.message);
  }
  // Each row pressed WebButton1, which normally calls the peer, so an empty list shows the
  // requests were stopped before the handler.
  EXPECT_TRUE(peer_.requests().empty());

  SCOPED_TRACE("any other error");
  Browser browser;
  // The command is reported in upper case: "nonsense" comes back as NONSENSE.
  expectErrorPage(browser.get(host_.url("nonsense")), 500, "Unrecognized Command: : NONSENSE:");
}

// Stores a text with WebButton2 and reads it back with WebButton5. The third field is submitted as
// "old", so finding the stored text there shows that it came from the service.
TEST(ServerControllerApartment, SoapCallsWorkInsideTheRequestsApartment) {
  DemoService demo;
  ExtensionHost host(hostOptions(demo.hostAndPort()));
  Browser browser;
  const HttpResponse first = browser.get(host.url("start"));
  const std::uint64_t page = pageNumberOf(first.body).value_or(0);

  const HttpResponse set =
      submit(browser, host, {"WebButton2", page, "set through section 1"});
  ASSERT_EQ(set.status, 200);
  EXPECT_EQ(alertOf(set.body).value_or(""), "");
  const HttpResponse get = submit(browser, host, {"WebButton5", page + 1, "set through section 1", "", "old"});
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(alertOf(get.body).value_or(""), "");
  EXPECT_EQ(editTextOf(get.body, "WebEdit3"), "set through section 1");
}

}  // namespace
}  // namespace multisoap::test
