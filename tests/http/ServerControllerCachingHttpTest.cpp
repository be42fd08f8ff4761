// The caching headers of each kind of response.
#include <gtest/gtest.h>

#include "tests/http/ServerControllerPageText.h"
#include "tests/support/FakePeer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::system_clock;

// Expires lies within a minute of the expected time (generous: the clocks are the same machine's).
void expectExpiresNear(const HttpResponse& response, system_clock::time_point expected) {
  // The ASSERT checks guard the dereferences below. A failing one returns from this helper only,
  // so the calling test carries on.
  const std::optional<std::string> expires = response.header("Expires");
  ASSERT_TRUE(expires.has_value());
  const std::optional<system_clock::time_point> when = parseHttpDate(*expires);
  ASSERT_TRUE(when.has_value()) << *expires;
  // The difference may have either sign, hence abs. The bound is strict: 59 seconds off passes, 60
  // fails.
  EXPECT_LT(std::chrono::abs(*when - expected), minutes(1)) << *expires;
}

// Leaves Cache-Control to the callers because it differs between them: "private" on the outdated
// submission, absent on the error page.
void expectNoCache(const HttpResponse& response) {
  EXPECT_EQ(response.header("Pragma"), "no-cache");
  EXPECT_FALSE(response.header("Expires").has_value());
}

// The steps share one browser and run in order: the start yields the session and page number that
// the submission needs, and that submission in turn makes page 0 outdated. Each ASSERT sits in the
// test body, so a wrong status ends the whole test.
TEST(ServerControllerCaching, EachKindOfResponseGetsItsHeaders) {
  FakePeer peer;
  peer.setDefaultReply({.bytes = faultReply("no value")});
  ExtensionHost host(hostOptions(peer.hostAndPort()));
  Browser browser;

  // Declared outside the block because the next step submits it.
  std::uint64_t firstPage = 0;
  {
    SCOPED_TRACE("session start: expires at once");
    const HttpResponse start = browser.get(host.url("start"));
    ASSERT_EQ(start.status, 200);
    expectExpiresNear(start, system_clock::now());
    EXPECT_FALSE(start.header("Pragma").has_value());
    EXPECT_EQ(start.header("Cache-Control"), "private");  // it carries the key
    firstPage = pageNumberOf(start.body).value_or(0);
  }
  {
    SCOPED_TRACE("submission with a page number: two hours");
    const HttpResponse page = submit(browser, host, {"WebButton1", firstPage});
    ASSERT_EQ(page.status, 200);
    // The clock is read after the response has arrived, so the request's duration counts against
    // the one-minute tolerance.
    expectExpiresNear(page, system_clock::now() + hours(2));
    EXPECT_EQ(page.header("Cache-Control"), "private");  // it carries what the user typed
  }
  {
    SCOPED_TRACE("outdated submission: the current page, not cacheable and private still");
    // The submission above moved the session on, so 0 cannot be the current page number.
    const HttpResponse page = submit(browser, host, {"", 0});
    ASSERT_EQ(page.status, 200);
    expectNoCache(page);
    EXPECT_EQ(page.header("Cache-Control"), "private");
  }
  {
    SCOPED_TRACE("built-in script: two hours");
    const HttpResponse script = browser.get(host.url("JS/multisoap.js"));
    ASSERT_EQ(script.status, 200);
    expectExpiresNear(script, system_clock::now() + hours(2));
    EXPECT_FALSE(script.header("Cache-Control").has_value());  // the same for everyone
  }
  {
    SCOPED_TRACE("error page");
    const HttpResponse error = browser.get(host.url("nonsense"));
    ASSERT_EQ(error.status, 500);
    expectNoCache(error);
    EXPECT_FALSE(error.header("Cache-Control").has_value());
  }
  {
    SCOPED_TRACE("refused device");
    // A separate Browser, so the refused request carries none of the session's cookies.
    Browser robot("Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)");
    const HttpResponse refused = robot.get(host.url("start"));
    ASSERT_EQ(refused.status, 200);
    expectNoCache(refused);
  }
}

}  // namespace
}  // namespace multisoap::test
