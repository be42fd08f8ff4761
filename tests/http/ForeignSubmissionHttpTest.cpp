// Submissions a session must not take: sent by another origin's page, or carrying a second session
// cookie that another page of the site planted. Refused before the session is touched.
#include <gtest/gtest.h>

#include "extension/web/SessionCookies.h"
#include "tests/http/ServerControllerPageText.h"
#include "tests/support/FakePeer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

const std::string kNotFound = "Session not found. Session may have expired.";
const std::string kForeign = "Submission refused: it was not sent from this application's own page.";
// A std::string, so that it can index the browser's cookie map and be joined into Cookie lines
// with +.
const std::string kSession(kSessionCookieName);

class ForeignSubmissionHttp : public ::testing::Test {
 protected:
  ForeignSubmissionHttp()
      : host_(hostOptions(peer_.hostAndPort(), {{"MULTISOAP_TRUSTED_PROXIES", "127.0.0.2"}})) {
    peer_.setDefaultReply({.bytes = soapReply("<NS1:SetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"/>")});
  }

  std::string ownOrigin() const { return "http://127.0.0.1:" + std::to_string(host_.port()); }

  // The session answers a press on the page number it had, with the texts it had: nothing of a
  // refused request reached it.
  void expectUntouched(Browser& browser, std::uint64_t page, const std::string& edit1) {
    // Posts no edit text and presses nothing, so the page that comes back shows what the server
    // kept.
    const HttpResponse after = browser.post(host_.url("EXEC"), {{"msButton", ""}, {"msPage", std::to_string(page)}});
    ASSERT_EQ(after.status, 200) << after.body;
    // An outdated page number would be answered with an alert, so no alert means the number was
    // still current.
    EXPECT_FALSE(alertOf(after.body).has_value()) << "the page number had moved";
    EXPECT_EQ(editTextOf(after.body, "WebEdit1"), edit1);
  }

  // Must stay declared before host_, whose initialiser asks it for its address.
  FakePeer peer_;
  ExtensionHost host_;
};

TEST_F(ForeignSubmissionHttp, APostFromAnotherOriginIsRefusedAndOneWithoutOriginIsTaken) {
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    bool taken;
    std::string sourceAddress = "";
  };
  // Scheme, host and port all count: the refused rows below differ from this in at least one of
  // them or name no origin at all.
  const std::string own = ownOrigin();
  const Case cases[] = {
      {"a foreign site", {"Origin: http://evil.example"}, false},
      {"another port of this host", {"Origin: http://127.0.0.1:1"}, false},
      {"this host under another name", {"Origin: http://localhost:" + std::to_string(host_.port())}, false},
      {"an opaque origin", {"Origin: null"}, false},
      {"this origin over TLS", {"Origin: https://127.0.0.1:" + std::to_string(host_.port())}, false},
      {"no Origin, a same-site fetch", {"Sec-Fetch-Site: same-site"}, false},
      {"no Origin, a cross-site fetch", {"Sec-Fetch-Site: cross-site"}, false},
      {"a proxy not trusted claims TLS", {"Origin: https://127.0.0.1:" + std::to_string(host_.port()),
                                          "X-Forwarded-Proto: https"}, false},
      {"the page's own origin", {"Origin: " + own, "Sec-Fetch-Site: same-origin"}, true},
      {"neither header, as curl sends it", {}, true},
      {"a trusted proxy that ends TLS", {"Origin: https://127.0.0.1:" + std::to_string(host_.port()),
                                         "X-Forwarded-Proto: https", "X-Forwarded-For: 127.0.0.1"},
       true, "127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Browser browser;
    // A new session per case, because a taken submission moves the page number on.
    const std::uint64_t page = startSession(browser, host_);
    // Set after the session has started and cleared after the submission, so only the request
    // under test comes from the proxy's address.
    browser.sourceAddress = c.sourceAddress;
    // The peer is shared by the cases and keeps its records, so calls are counted from here.
    const std::size_t calls = peer_.requests().size();
    const HttpResponse response = submit(browser, host_, {"WebButton2", page, "forged"}, c.headers);
    browser.sourceAddress.clear();
    if (c.taken) {
      ASSERT_EQ(response.status, 200) << response.body;
      EXPECT_EQ(peer_.requests().size(), calls + 1);
      // One accepted submission moves the number by exactly one, and its text is now what the
      // session holds.
      expectUntouched(browser, page + 1, "forged");
    } else {
      expectErrorPage(response, 403, kForeign);
      // A refusal that set cookies could replace the browser's session.
      EXPECT_TRUE(response.headersNamed("Set-Cookie").empty());
      EXPECT_EQ(peer_.requests().size(), calls);  // no handler ran
      expectUntouched(browser, page, "");
    }
  }
}

// The cookies are Secure where the browser speaks TLS, also when a trusted proxy in front ends it;
// what any other client claims about the scheme counts for nothing.
TEST_F(ForeignSubmissionHttp, ATrustedProxyThatEndsTlsGetsSecureCookies) {
  struct Case {
    const char* name;
    std::string sourceAddress;
    std::vector<std::string> headers;
    bool secure;
  };
  // Secure needs both halves: the listed address and a forwarded scheme of https. The last row has
  // the scheme without the address.
  const Case cases[] = {
      {"plain HTTP", "", {}, false},
      {"a trusted proxy that ends TLS", "127.0.0.2", {"X-Forwarded-Proto: https"}, true},
      {"a trusted proxy over plain HTTP", "127.0.0.2", {"X-Forwarded-Proto: http"}, false},
      {"a client not trusted claims TLS", "", {"X-Forwarded-Proto: https"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest start;
    start.url = host_.url("start");
    start.sourceAddress = c.sourceAddress;
    start.headers = c.headers;
    Browser browser;
    const HttpResponse started = browser.send(start);
    ASSERT_EQ(started.status, 200);
    const std::vector<std::string> cookies = started.headersNamed("Set-Cookie");
    // Asserted before the loop, which would pass without checking anything if no cookie came.
    ASSERT_EQ(cookies.size(), 2u);
    for (const std::string& cookie : cookies)
      EXPECT_EQ(cookie.find("; Secure") != std::string::npos, c.secure) << cookie;
  }
}

TEST_F(ForeignSubmissionHttp, TwoSessionCookiesAreRefusedAsNoSessionAndNeitherSessionIsTouched) {
  Browser planter;
  const std::uint64_t planterPage = startSession(planter, host_);
  const std::string planted = planter.cookies[kSession];
  Browser victim;
  const std::uint64_t victimPage = startSession(victim, host_);
  const std::string own = victim.cookies[kSession];
  const std::string check = std::string(kCookieCheckCookieName) + "=" + victim.cookies[std::string(kCookieCheckCookieName)];

  struct Case {
    std::string name;
    std::vector<std::string> cookieHeaders;
  };
  const Case cases[] = {
      // A cookie with a longer path is sent first: the planted one.
      {"the planted one first", {"Cookie: " + kSession + "=" + planted + "; " + check + "; " + kSession + "=" + own}},
      {"the planted one last", {"Cookie: " + check + "; " + kSession + "=" + own + "; " + kSession + "=" + planted}},
      {"in two Cookie headers", {"Cookie: " + kSession + "=" + planted, "Cookie: " + check + "; " + kSession + "=" + own}},
      {"the same key twice", {"Cookie: " + check + "; " + kSession + "=" + own + "; " + kSession + "=" + own}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = "POST";
    request.url = host_.url("EXEC");
    // The victim's own User-Agent goes along, so a differing browser cannot be the reason for the
    // refusal.
    request.headers = {"Content-Type: application/x-www-form-urlencoded", "User-Agent: " + victim.userAgent};
    request.headers.insert(request.headers.end(), c.cookieHeaders.begin(), c.cookieHeaders.end());
    // Had it been taken, this would leave a call at the peer and its text in WebEdit1.
    request.body = Submission("WebButton2", victimPage, "typed by the victim").body();
    const HttpResponse response = httpExchange(request);
    expectErrorPage(response, 500, kNotFound);
    EXPECT_TRUE(response.headersNamed("Set-Cookie").empty());
  }
  EXPECT_TRUE(peer_.requests().empty());
  // Both sessions are probed after the last case, since a probe would make the page number used in
  // the loop outdated.
  expectUntouched(planter, planterPage, "");
  expectUntouched(victim, victimPage, "");
}

}  // namespace
}  // namespace multisoap::test
