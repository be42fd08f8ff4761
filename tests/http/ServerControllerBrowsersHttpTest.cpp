// Which browsers a session start serves, through the real host.
#include <gtest/gtest.h>

#include <memory>

#include "tests/http/ServerControllerPageText.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

// Sends one start request per User-Agent string and tells a served page from a refusal. The suite
// shares a single host, created before its first test and released after its last, while each
// table row uses a Browser of its own, so no cookie passes from row to row. Both outcomes arrive
// with status 200, so the body and the Set-Cookie headers decide which one it was.
class ServerControllerBrowsers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host_ = std::make_unique<ExtensionHost>(); }
  static void TearDownTestSuite() { host_.reset(); }
  // Static because GoogleTest builds a new fixture object for each test and calls SetUpTestSuite
  // without one.
  static std::unique_ptr<ExtensionHost> host_;
};
std::unique_ptr<ExtensionHost> ServerControllerBrowsers::host_;

struct Case {
  const char* name;
  const char* userAgent;
  bool served;
};

TEST_F(ServerControllerBrowsers, StartServesHtml40BrowsersOnly) {
  // Some rows differ from a served one in a single token: the "3.02 anywhere" agent also claims
  // MSIE 6.0, yet its trailing Toolbar/3.02 gets it refused. Likewise Gecko alone does not decide,
  // as Netscape 6.2 names it and is turned away.
  const Case cases[] = {
      {"Chromium 131", Browser::kChromium, true},
      {"Firefox 133", "Mozilla/5.0 (X11; Linux x86_64; rv:133.0) Gecko/20100101 Firefox/133.0", true},
      {"Safari 18 on iOS",
       "Mozilla/5.0 (iPhone; CPU iPhone OS 18_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/18.2 Mobile/15E148 Safari/604.1",
       true},
      {"Edge 131",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
       "Safari/537.36 Edg/131.0.0.0",
       true},
      {"IE 6", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)", true},
      {"Opera claiming MSIE 6.0", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; en) Opera 8.50", true},
      {"Gecko letters", "Mozilla/5.0 (X11; U; Linux i686) Gecko/abcdefgh Galeon/1.2", true},
      {"IE 4.01", "Mozilla/4.0 (compatible; MSIE 4.01; Windows 98)", false},
      {"Netscape 6.2", "Mozilla/5.0 (Windows; U; Windows NT 5.0; en-US; rv:0.9.4) Gecko/20011128 Netscape6/6.2.1",
       false},
      {"Netscape 4.76", "Mozilla/4.76 [en] (Windows NT 5.0; U)", false},
      {"3.02 anywhere", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1) Toolbar/3.02", false},
      {"robot", "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", false},
      {"WAP handset", "Nokia6230/2.0 (04.44) Profile/MIDP-2.0 Configuration/CLDC-1.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Browser browser(c.userAgent);
    const HttpResponse response = browser.get(host_->url("start"));
    EXPECT_EQ(response.status, 200);
    if (c.served) {
      EXPECT_TRUE(pageNumberOf(response.body).has_value()) << response.body;
      EXPECT_FALSE(response.headersNamed("Set-Cookie").empty());
      EXPECT_EQ(response.body.find("Device not supported"), std::string::npos);
    } else {
      EXPECT_NE(response.body.find("<title>multisoap SOAP client Error</title>"), std::string::npos) << response.body;
      EXPECT_NE(response.body.find("Device not supported"), std::string::npos);
      EXPECT_FALSE(pageNumberOf(response.body).has_value());
      // A refused browser must leave without a cookie.
      EXPECT_TRUE(response.headersNamed("Set-Cookie").empty());
    }
  }
}

}  // namespace
}  // namespace multisoap::test
