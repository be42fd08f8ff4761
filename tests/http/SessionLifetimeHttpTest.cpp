// Session and cookie lifetimes through the real host, with the extension's clock moved by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "host/SessionCookies.h"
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
    options.env = {{"MULTISOAP_CLOCK_OFFSET_FILE", offsetFile().string()}, {"MULTISOAP_EXPIRY_INTERVAL_MS", "20"}};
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

  std::filesystem::path cache() const { return host_->folder() / "Cache"; }
  std::ptrdiff_t sessionFolders() const { return std::distance(std::filesystem::directory_iterator(cache()), {}); }
  // The session's cache subfolder, named by the identifying part of its key.
  std::filesystem::path folderOf(const Browser& browser) const {
    const std::string& key = browser.cookies.at(kSession);
    return cache() / key.substr(0, key.find('-'));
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
  const std::filesystem::path folder = folderOf(browser);
  ASSERT_TRUE(std::filesystem::is_directory(folder));

  setClockAhead(9min + 50s);
  HttpResponse response = post(browser, page);  // renews the session's last access
  ASSERT_EQ(response.status, 200) << response.body;

  setClockAhead(19min + 40s);
  std::this_thread::sleep_for(200ms);  // expiry passes run meanwhile
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  response = post(browser, page + 1);
  ASSERT_EQ(response.status, 200) << response.body;

  // Our test browser goes by real time and so still sends the cookie a real one would have dropped.
  setClockAhead(29min + 40s);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(folder); }));
  const HttpResponse refused = post(browser, page + 2);
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find(kNotFound), std::string::npos) << refused.body;
}

TEST_F(SessionLifetimeHttp, UnservedBrowsersSessionExpiresWithItsDataObject) {
  Browser ie4("Mozilla/4.0 (compatible; MSIE 4.01; Windows 98)");
  const HttpResponse response = ie4.get(host_->url("start"));
  EXPECT_EQ(response.status, 200);
  EXPECT_NE(response.body.find("Device not supported"), std::string::npos) << response.body;
  EXPECT_TRUE(ie4.cookies.empty());
  EXPECT_EQ(sessionFolders(), 1);  // the session stays, though nobody can reach it

  setClockAhead(9min + 50s);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sessionFolders(), 1);
  setClockAhead(10min);
  EXPECT_TRUE(eventually([&] { return sessionFolders() == 0; }));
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
  EXPECT_TRUE(std::filesystem::is_directory(folderOf(browser)));  // the session itself lives on
}

}  // namespace
}  // namespace multisoap::test
