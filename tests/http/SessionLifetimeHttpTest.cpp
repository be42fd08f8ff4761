// Session and cookie lifetimes through the real host, with the extension's clock moved by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "extension/web/SessionCookies.h"
#include "tests/http/ServerControllerPageText.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

const std::string kNotFound = "Session not found. Session may have expired.";
const std::string kNoCookies = "Your browser does not seem to support cookies or they are disactivated";
const std::string kSession(kSessionCookieName);
const std::string kCookieCheck(kCookieCheckCookieName);

// The Set-Cookie value that sets the named cookie.
std::optional<std::string> setCookie(const HttpResponse& response, const std::string& name) {
  for (const std::string& value : response.headersNamed("Set-Cookie")) {
    if (value.rfind(name + "=", 0) == 0) return value;
  }
  return std::nullopt;
}

std::optional<std::string> cookieAttribute(const std::string& setCookie, const std::string& name) {
  const std::string marker = "; " + name + "=";
  const std::size_t at = setCookie.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + marker.size();
  return setCookie.substr(start, setCookie.find(';', start) - start);
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

class SessionLifetimeHttp : public ::testing::Test {
 protected:
  SessionLifetimeHttp() {
    setClockAhead(0s);
    ExtensionHostOptions options;
    options.serverHost = "127.0.0.1:9";  // these tests call no service
    // One session per client address: whether a session still lives shows in whether its client can start another.
    options.env = {{"MULTISOAP_CLOCK_OFFSET_FILE", offsetFile().string()},
                   {"MULTISOAP_EXPIRY_INTERVAL_MS", "20"},
                   {"MULTISOAP_MAX_SESSIONS_PER_CLIENT", "1"}};
    host_ = std::make_unique<ExtensionHost>(options);
  }

  std::filesystem::path offsetFile() const { return offsetDir_.path() / "clock-offset"; }
  // Written beside and renamed over, so the extension never reads a half-written file.
  void setClockAhead(std::chrono::seconds ahead) {
    const std::filesystem::path next = offsetFile().string() + ".next";
    std::ofstream(next, std::ios::trunc) << ahead.count() << "\n";
    std::filesystem::rename(next, offsetFile());
    ahead_ = ahead;
  }
  system_clock::time_point extensionNow() const { return system_clock::now() + ahead_; }

  // Whether the client at this address still has a live session: its start is then refused. A start
  // that is not refused begins a new session.
  bool liveSessionAt(const std::string& address = "127.0.0.1") {
    Browser probe;
    probe.sourceAddress = address;
    const HttpResponse response = probe.get(host_->url("start"));
    if (response.status == 503) return true;
    EXPECT_EQ(response.status, 200) << response.body;
    return false;
  }

  HttpResponse post(Browser& browser, std::uint64_t page) {
    return browser.post(host_->url("EXEC"), {{"msButton", ""}, {"msPage", std::to_string(page)}});
  }

  TempDir offsetDir_;
  std::chrono::seconds ahead_{0};
  std::unique_ptr<ExtensionHost> host_;
};

TEST_F(SessionLifetimeHttp, CookiesExpireByTheExtensionsClock) {
  setClockAhead(3h);  // so the dates can only come from the extension's own clock
  Browser browser;
  const HttpResponse started = browser.get(host_->url("start"));
  ASSERT_EQ(started.status, 200);
  const auto now = extensionNow();

  struct Case {
    std::string name;
    std::chrono::seconds lifetime;
  };
  for (const Case& c : {Case{kSession, 10min}, Case{kCookieCheck, 24h + 10min}}) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> cookie = setCookie(started, c.name);
    ASSERT_TRUE(cookie.has_value());
    EXPECT_EQ(cookieAttribute(*cookie, "Path"), "/multisoap");
    EXPECT_EQ(cookieAttribute(*cookie, "Max-Age"), std::to_string(c.lifetime.count()));
    EXPECT_NE(cookie->find("; HttpOnly; SameSite=Lax"), std::string::npos) << *cookie;
    EXPECT_EQ(cookie->find("Secure"), std::string::npos) << *cookie;
    const auto expires = parseHttpDate(cookieAttribute(*cookie, "Expires").value_or(""));
    ASSERT_TRUE(expires.has_value()) << *cookie;
    EXPECT_LE(std::chrono::abs(*expires - (now + c.lifetime)), 5s) << *cookie;
  }

  // A processed submission renews the session cookie only; the cookie-check cookie is sent once.
  setClockAhead(3h + 4min);
  const HttpResponse submitted = post(browser, pageNumberOf(started.body).value_or(0));
  ASSERT_EQ(submitted.status, 200) << submitted.body;
  EXPECT_FALSE(setCookie(submitted, kCookieCheck).has_value());
  const std::optional<std::string> renewed = setCookie(submitted, kSession);
  ASSERT_TRUE(renewed.has_value());
  const auto expires = parseHttpDate(cookieAttribute(*renewed, "Expires").value_or(""));
  ASSERT_TRUE(expires.has_value()) << *renewed;
  EXPECT_LE(std::chrono::abs(*expires - (extensionNow() + 10min)), 5s) << *renewed;
}

TEST_F(SessionLifetimeHttp, SessionEndsTenMinutesAfterItsLastRequest) {
  Browser browser;
  const std::uint64_t page = pageNumberOf(browser.get(host_->url("start")).body).value_or(0);
  ASSERT_TRUE(liveSessionAt());

  setClockAhead(9min + 50s);
  HttpResponse response = post(browser, page);  // renews the session's last access
  ASSERT_EQ(response.status, 200) << response.body;

  setClockAhead(19min + 40s);
  std::this_thread::sleep_for(200ms);  // expiry passes run meanwhile
  EXPECT_TRUE(liveSessionAt());
  response = post(browser, page + 1);
  ASSERT_EQ(response.status, 200) << response.body;

  // Our test browser goes by real time and so still sends the cookie a real one would have dropped.
  setClockAhead(29min + 40s);
  const HttpResponse refused = post(browser, page + 2);
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find(kNotFound), std::string::npos) << refused.body;
  EXPECT_TRUE(eventually([&] { return !liveSessionAt(); }));
}

TEST_F(SessionLifetimeHttp, UnservedBrowsersSessionExpiresWithItsDataObject) {
  Browser ie4("Mozilla/4.0 (compatible; MSIE 4.01; Windows 98)");
  const HttpResponse response = ie4.get(host_->url("start"));
  EXPECT_EQ(response.status, 200);
  EXPECT_NE(response.body.find("Device not supported"), std::string::npos) << response.body;
  EXPECT_TRUE(ie4.cookies.empty());
  EXPECT_TRUE(liveSessionAt());  // the session stays, though nobody can reach it

  setClockAhead(9min + 50s);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(liveSessionAt());
  setClockAhead(10min);
  EXPECT_TRUE(eventually([&] { return !liveSessionAt(); }));
}

TEST_F(SessionLifetimeHttp, StartsPastTheClientsLimitAreRefusedUntilItsSessionEnds) {
  Browser alice;
  std::uint64_t page = pageNumberOf(alice.get(host_->url("start")).body).value_or(0);

  Browser again;
  const HttpResponse refused = again.get(host_->url("start"));
  expectErrorPage(refused, 503, "Too many sessions. Please try again later.");
  EXPECT_EQ(refused.header("Retry-After"), "60");
  EXPECT_TRUE(again.cookies.empty());

  Browser other;
  other.sourceAddress = "127.0.0.2";
  EXPECT_EQ(other.get(host_->url("start")).status, 200);
  const HttpResponse working = post(alice, page++);  // her session is untouched
  EXPECT_EQ(working.status, 200) << working.body;
  EXPECT_EQ(pageNumberOf(working.body), page);

  setClockAhead(10min);
  EXPECT_TRUE(eventually([&] { return !liveSessionAt(); }));
  EXPECT_TRUE(liveSessionAt());  // the start that got through holds the place now
}

TEST_F(SessionLifetimeHttp, CookieCheckCookieRunsOutADayAndTenMinutesAfterTheStart) {
  Browser browser;
  const HttpResponse started = browser.get(host_->url("start"));
  std::uint64_t page = pageNumberOf(started.body).value_or(0);
  const auto checkExpires = parseHttpDate(cookieAttribute(setCookie(started, kCookieCheck).value_or(""), "Expires")
                                              .value_or(""));
  ASSERT_TRUE(checkExpires.has_value());

  // The user keeps working, a request every 9 minutes, until the browser drops the cookie.
  for (auto ahead = 9min; extensionNow() < *checkExpires; ahead += 9min) {
    setClockAhead(ahead);
    if (extensionNow() >= *checkExpires) break;
    const HttpResponse response = post(browser, page);
    ASSERT_EQ(response.status, 200) << response.body;
    ++page;
  }
  EXPECT_GE(ahead_, 24h + 10min - 9min);
  browser.cookies.erase(kCookieCheck);  // what a browser does when the cookie runs out

  const HttpResponse refused = post(browser, page);
  EXPECT_EQ(refused.status, 200);
  EXPECT_NE(refused.body.find(kNoCookies), std::string::npos) << refused.body;
  EXPECT_TRUE(liveSessionAt());  // the session itself lives on
}

}  // namespace
}  // namespace multisoap::test
