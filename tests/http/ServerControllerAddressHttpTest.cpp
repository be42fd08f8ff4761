// The address and browser checks of a session's requests, from real loopback addresses.
#include <gtest/gtest.h>

#include "tests/http/ServerControllerPageText.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

const std::string kIpMismatch =
    "Security Exception: The IP you are using is different than the one that is assigned to the specified session.";
const std::string kBrowserMismatch =
    "Security Exception: The browser you are using is different than the one that is assigned to the specified "
    "session.";
constexpr const char* kIE6 = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)";

// A session's browser and the number of its current page. Submissions press no button, so no SOAP call
// is made; each processed one advances the page.
class SessionUser {
 public:
  SessionUser(const ExtensionHost& host, std::vector<std::string> startHeaders = {}) : host_(host) {
    HttpRequest request;
    request.url = host.url("start");
    request.headers = std::move(startHeaders);
    const HttpResponse response = browser.send(request);
    EXPECT_EQ(response.status, 200);
    page = pageNumberOf(response.body).value_or(0);
    EXPECT_NE(page, 0u) << response.body;
  }

  // A submission of the current page (curl sends "Name;" as an empty header); follows the page on success.
  HttpResponse post(std::vector<std::string> headers = {}) {
    HttpResponse response = submit(browser, host_, {"", page}, headers);
    if (response.status == 200) page = pageNumberOf(response.body).value_or(page);
    return response;
  }

  Browser browser;
  std::uint64_t page = 0;

 private:
  const ExtensionHost& host_;
};

void expectAccepted(const HttpResponse& response, std::uint64_t page) {
  EXPECT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(alertOf(response.body).value_or(""), "") << "refused or resynced";
  EXPECT_EQ(pageNumberOf(response.body), page);
}

void expectRefused(const HttpResponse& response, const std::string& message) {
  EXPECT_EQ(response.status, 500);
  EXPECT_NE(response.body.find(escapeHtml(message)), std::string::npos) << response.body;
}

TEST(ServerControllerAddress, OtherAddressIsRefusedAndTheSessionCarriesOn) {
  ExtensionHost host;
  SessionUser user(host);
  const std::uint64_t page = user.page;

  user.browser.sourceAddress = "127.0.0.2";
  expectRefused(user.post(), kIpMismatch);

  user.browser.sourceAddress = "127.0.0.1";
  expectAccepted(user.post(), page + 1);
  expectAccepted(user.post(), page + 2);
}

TEST(ServerControllerAddress, OtherBrowserIsRefusedAndTheSessionCarriesOn) {
  ExtensionHost host;
  SessionUser user(host);
  const std::uint64_t page = user.page;
  const std::string ownAgent = user.browser.userAgent;

  user.browser.userAgent = kIE6;
  expectRefused(user.post(), kBrowserMismatch);
  // Both differ: the address is checked first.
  user.browser.sourceAddress = "127.0.0.2";
  expectRefused(user.post(), kIpMismatch);

  user.browser.sourceAddress = "127.0.0.1";
  user.browser.userAgent = ownAgent;
  expectAccepted(user.post(), page + 1);
}

TEST(ServerControllerAddress, ForwardingHeadersOfStrangersAreIgnored) {
  ExtensionHost host;
  SessionUser victim(host, {"X-Forwarded-For: 10.9.9.9", "Client-IP: 10.9.9.8"});
  // The session was recorded under the connection's address, not under what the headers said.
  expectAccepted(victim.post(), victim.page + 1);

  // Another machine with the stolen cookies claims the victim's address.
  Browser attacker;
  attacker.cookies = victim.browser.cookies;
  attacker.sourceAddress = "127.0.0.2";
  for (const char* claim : {"X-Forwarded-For: 127.0.0.1", "Client-IP: 127.0.0.1"}) {
    SCOPED_TRACE(claim);
    expectRefused(submit(attacker, host, {"", victim.page}, {claim}), kIpMismatch);
  }
  expectAccepted(victim.post(), victim.page + 1);
}

TEST(ServerControllerAddress, BehindATrustedProxyTheForwardedAddressCounts) {
  ExtensionHost host(hostOptions("", {{"MULTISOAP_TRUSTED_PROXIES", "127.0.0.1"}}));
  SessionUser user(host, {"X-Forwarded-For: 10.0.0.7"});
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> headers;
    bool accepted;
  };
  const Case cases[] = {
      {"same forwarded address", "127.0.0.1", {"X-Forwarded-For:  10.0.0.7 "}, true},
      {"other forwarded address", "127.0.0.1", {"X-Forwarded-For: 10.0.0.8"}, false},
      {"Client-IP when X-Forwarded-For is empty", "127.0.0.1", {"X-Forwarded-For;", "Client-IP: 10.0.0.7"}, true},
      {"Client-IP alone", "127.0.0.1", {"Client-IP: 10.0.0.7"}, true},
      {"the proxy's own address", "127.0.0.1", {}, false},
      {"headers from an untrusted connection", "127.0.0.2", {"X-Forwarded-For: 10.0.0.7"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    user.browser.sourceAddress = c.source;
    const std::uint64_t page = user.page;
    const HttpResponse response = user.post(c.headers);
    if (c.accepted) {
      expectAccepted(response, page + 1);
    } else {
      expectRefused(response, kIpMismatch);
    }
  }
}

}  // namespace
}  // namespace multisoap::test
