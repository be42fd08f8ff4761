// The status line on the wire carries the reason phrase the extension gives, not the standard one.
#include <gtest/gtest.h>

#include <string>

#include "extension/web/SessionCookies.h"
#include "tests/http/ExtensionRawHttp.h"
#include "tests/http/ServerControllerPageText.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

// The request's header lines that carry the browser's session: its cookies and User-Agent.
std::string sessionLines(const Browser& browser) {
  // Pairs are joined with "; ", so cookies a=1 and b=2 give "Cookie: a=1; b=2".
  std::string cookies;
  for (const auto& [name, value] : browser.cookies) cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
  return "User-Agent: " + browser.userAgent + "\r\nCookie: " + cookies + "\r\n";
}

// The lines argument is pasted in directly before Content-Type, so each header line in it must end
// with its own CRLF, as those from sessionLines do. Content-Length is counted from the body.
std::string post(const std::string& target, const std::string& lines, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + lines +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// HTTP's usual phrase for 500 is "Internal Server Error", so "Server error" on the wire can be
// told apart from a default filled in by the server.
TEST(StatusLineHttp, EachFailureShowsTheExtensionsReasonPhrase) {
  ExtensionHost host;
  Browser browser;
  const std::uint64_t page = startSession(browser, host);
  const std::string press = "msButton=&msPage=" + std::to_string(page);
  // The cookie check passes, but the session's cookie is missing.
  Browser checked = browser;
  // Erased from a copy, so that browser keeps its session cookie for the case with another
  // address. There the source address is the only thing wrong with the request.
  checked.cookies.erase(std::string(kSessionCookieName));
  struct Case {
    const char* name;
    std::string request;
    std::string source;  // "": 127.0.0.1
    std::string statusLine;
  };
  const Case cases[] = {
      {"the extension path alone", get("/multisoap"), "", "HTTP/1.1 500 Server error"},
      {"an unknown command", get("/multisoap/whatever"), "", "HTTP/1.1 500 Server error"},
      {"a missing built-in file", get("/multisoap/JS/none.js"), "", "HTTP/1.1 500 Server error"},
      {"EXEC from another address", post("/multisoap/EXEC", sessionLines(browser), press), "127.0.0.2",
       "HTTP/1.1 500 Server error"},
      {"EXEC without the session cookie", post("/multisoap/EXEC", sessionLines(checked), press), "", "HTTP/1.1 500 Server error"},
      {"a page", get("/multisoap/start"), "", "HTTP/1.1 200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The exchange is raw because the reason phrase itself is compared, not just the status code.
    const RawReply reply = rawExchange(host.port(), c.request, c.source);
    EXPECT_EQ(reply.statusLine(), c.statusLine) << reply.head;
  }
}

// The cache folder lies under a directory that is not expected to exist. The host process still
// comes up and accepts connections, and the failed start shows in the answer to a request, with
// its message as the reason phrase.
TEST(StatusLineHttp, AFailedStartShowsItsMessage) {
  ExtensionHostOptions options;
  options.env = {{"MULTISOAP_CACHE_FOLDER", "/nonexistent/dir/Cache"}};
  ExtensionHost host(options);
  const RawReply reply = rawExchange(host.port(), get("/multisoap/start"));
  EXPECT_EQ(reply.statusLine(), "HTTP/1.1 500 No data modules registered") << reply.head;
}

}  // namespace
}  // namespace multisoap::test
