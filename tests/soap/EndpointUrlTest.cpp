/*
 * Checks how parseEndpointUrl splits a URL into scheme, host, port and request target, and that it
 * refuses others with an ESoapHttpError quoting the input.
 */
#include "extension/soap/EndpointUrl.h"

#include <gtest/gtest.h>

#include "extension/soap/SoapErrors.h"

namespace multisoap {
namespace {

// Without a port the scheme decides, 80 or 443; without a path the target is "/". The scheme comes
// back in lower case and the query stays in the target, while text keeps the URL exactly as given.
TEST(EndpointUrlTest, TakesHttpAndHttpsUrlsApart) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
    const char* target;
  } cases[] = {
      {"http://localhost:5101/demos/soap/location1/IMyInterface", "http", "localhost", 5101,
       "/demos/soap/location1/IMyInterface"},
      {"http://example.test", "http", "example.test", 80, "/"},
      {"HTTPS://example.test/a?b=c", "https", "example.test", 443, "/a?b=c"},
      {"http://127.0.0.1:1/x", "http", "127.0.0.1", 1, "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const EndpointUrl url = parseEndpointUrl(c.url);
    EXPECT_EQ(url.text, c.url);
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.target, c.target);
  }
}

TEST(EndpointUrlTest, RefusesAnythingElseWithTheInvalidUrlMessage) {
  const std::string cases[] = {
      "ftp://localhost/x", "file:///etc/passwd", "localhost:5101/x", "", "http://",
      "http://host:99999/x", "http://host/a b", std::string("http://host/\r\nX-Injected: 1"),
      std::string("http://host/\0x", 14), "http://ho%7Fst/x",
  };
  for (const std::string& url : cases) {
    SCOPED_TRACE(url);
    try {
      parseEndpointUrl(url);
      ADD_FAILURE() << "accepted";
    } catch (const ESoapHttpError& e) {
      // Status 0 marks an error raised before there was any HTTP answer.
      EXPECT_EQ(e.statusCode(), 0);
      EXPECT_EQ(e.message(), "Invalid url '" + url + "' - only supports 'http' and 'https' schemes");
    }
  }
}

}  // namespace
}  // namespace multisoap
