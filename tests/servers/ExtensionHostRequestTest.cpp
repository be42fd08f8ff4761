// What an extension sees of a request through extension-host, and what a client gets of its answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/servers/ExtensionHostHarness.h"

namespace multisoap::test {
namespace {

// One host serves all tests of this fixture, so its call counts and its log carry over from test
// to test. A test therefore compares counts before and after its own requests, and looks for its
// log lines among others.
class ExtensionHostRequest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host_ = std::make_unique<EchoHost>(); }
  // Stops the host when the last test of the suite is done, rather than leaving it to the
  // destruction of static objects at exit.
  static void TearDownTestSuite() { host_.reset(); }
  static std::unique_ptr<EchoHost> host_;
};
std::unique_ptr<EchoHost> ExtensionHostRequest::host_;

// An empty text is no number. Comparing with '0' and '9' keeps the result independent of the
// locale and defined for negative chars, which std::isdigit is not.
bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// out holds a whole Combined Log Format line from address, with request-to-agent fields `fields` and
// the time taken in microseconds last.
bool hasLogLine(const std::string& out, const std::string& address, const std::string& fields) {
  // The greedy middle group runs to the last space that is followed only by digits. In a line
  // ending in "-" "-" 85 it therefore holds everything from the request to the agent, and 85 is
  // left to the time.
  static const std::regex line(R"(([^ ]+) - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] (.*) (\d+))");
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) return false;  // not complete yet
    std::smatch match;
    const std::string text = out.substr(start, end - start);
    // The match points into text, so text has to be a named string that outlives the comparisons;
    // a temporary would not do.
    if (std::regex_match(text, match, line) && match[1] == address && match[2] == fields) return true;
    start = end + 1;
  }
  return false;
}

std::string randomBytes(std::size_t size) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  // The cast keeps the low eight bits, so the body can hold NUL, line feeds and bytes above 127,
  // which a path that treats it as text would damage.
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The query names the variable and the body of the answer is its value, so each case checks one
// variable with the request that should produce it.
TEST_F(ExtensionHostRequest, ServerVariablesDescribeTheRequest) {
  const std::string port = std::to_string(host_->port());
  struct Case {
    std::string name;
    std::string variable;
    std::vector<std::string> headers;
    std::string method = "GET";
    std::string body;
    std::string sourceAddress;
    std::string expected;
  };
  // The query case expects its own variable name, as that is the query sent. The server name loses
  // its port but keeps the brackets of an IPv6 address, whose inner colons must not be taken for
  // the port's. Two Cookie headers are joined with "; ", the separator that cookies use.
  const std::vector<Case> cases = {
      {"mount", "SCRIPT_NAME", {}, "GET", "", "", "/multisoap"},
      {"path below the mount", "PATH_INFO", {}, "GET", "", "", "/var"},
      {"whole path", "URL", {}, "GET", "", "", "/multisoap/var"},
      {"query as sent", "QUERY_STRING", {}, "GET", "", "", "QUERY_STRING"},
      {"method", "REQUEST_METHOD", {}, "DELETE", "", "", "DELETE"},
      {"content type", "CONTENT_TYPE", {"Content-Type: text/xml; charset=utf-8"}, "POST", "<a/>", "",
       "text/xml; charset=utf-8"},
      {"content length", "CONTENT_LENGTH", {"Content-Type: text/plain"}, "POST", "12345", "", "5"},
      {"no body", "CONTENT_LENGTH", {}, "GET", "", "", "0"},
      {"client address", "REMOTE_ADDR", {}, "GET", "", "127.0.0.2", "127.0.0.2"},
      {"server name from Host", "SERVER_NAME", {"Host: portal.example:8443"}, "GET", "", "", "portal.example"},
      {"server name from an IPv6 Host", "SERVER_NAME", {"Host: [::1]:8080"}, "GET", "", "", "[::1]"},
      {"server port", "SERVER_PORT", {}, "GET", "", "", port},
      {"protocol", "SERVER_PROTOCOL", {}, "GET", "", "", "HTTP/1.1"},
      {"plain HTTP", "HTTPS", {}, "GET", "", "", "OFF"},
      {"a request header", "HTTP_X_TEST_HEADER", {"X-Test-Header: hello world"}, "GET", "", "", "hello world"},
      {"header name in any case", "HTTP_USER_AGENT", {"user-agent: probe/1.0"}, "GET", "", "", "probe/1.0"},
      {"two cookie headers", "HTTP_COOKIE", {"Cookie: a=1", "Cookie: b=2"}, "GET", "", "", "a=1; b=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = c.method;
    request.url = host_->url("/var?" + c.variable);
    request.headers = c.headers;
    request.body = c.body;
    request.sourceAddress = c.sourceAddress;
    HttpResponse response = httpExchange(request);
    EXPECT_EQ(response.status, 200) << response.body;  // 500: the size protocol was broken
    EXPECT_EQ(response.body, c.expected);
  }
}

// A name with "_" would stand in for the header whose "-" the variable writes as "_", past a proxy
// that deletes that header by its name: no such header reaches any variable, nor the raw lists.
TEST_F(ExtensionHostRequest, HeadersWithAnUnderscoreInTheirNameReachNoVariable) {
  struct Case {
    std::string name;
    std::string variable;
    std::vector<std::string> headers;
    // An empty string is a different result: CONTENT_TYPE exists without such a header and is
    // empty, while an HTTP_ variable without its header does not exist and gives 404.
    std::optional<std::string> expected;  // nullopt: no such variable
  };
  // The real header is tried both before and after the other spelling, since a host that kept the
  // first of two, or the last, would pass one order and fail the other.
  const std::vector<Case> cases = {
      {"X_Forwarded_For", "HTTP_X_FORWARDED_FOR", {"X_Forwarded_For: 10.0.0.9"}, std::nullopt},
      {"x_forwarded-for", "HTTP_X_FORWARDED_FOR", {"x_forwarded-for: 10.0.0.9"}, std::nullopt},
      {"X-Forwarded_For", "HTTP_X_FORWARDED_FOR", {"X-Forwarded_For: 10.0.0.9"}, std::nullopt},
      {"X_FORWARDED_FOR", "HTTP_X_FORWARDED_FOR", {"X_FORWARDED_FOR: 10.0.0.9"}, std::nullopt},
      {"beside the real one, before it", "HTTP_X_FORWARDED_FOR",
       {"X_Forwarded_For: 10.0.0.9", "X-Forwarded-For: 127.0.0.5"}, "127.0.0.5"},
      {"beside the real one, after it", "HTTP_X_FORWARDED_FOR",
       {"X-Forwarded-For: 127.0.0.5", "x-forwarded_for: 10.0.0.9"}, "127.0.0.5"},
      {"Client_IP", "HTTP_CLIENT_IP", {"Client_IP: 10.0.0.9"}, std::nullopt},
      {"client_ip", "HTTP_CLIENT_IP", {"client_ip: 10.0.0.9"}, std::nullopt},
      {"Content_Type", "CONTENT_TYPE", {"Content_Type: text/xml"}, ""},
      {"in ALL_HTTP", "ALL_HTTP", {"X_Forwarded_For: 10.0.0.9", "Client_IP: 10.0.0.9"}, std::nullopt},
      {"in ALL_RAW", "ALL_RAW", {"X_Forwarded_For: 10.0.0.9", "Client_IP: 10.0.0.9"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response = host_->get("/var?" + c.variable, c.headers);
    // This is checked for each case whatever its status, so the value may not show up in an error
    // answer either.
    EXPECT_EQ(response.body.find("10.0.0.9"), std::string::npos) << response.body;
    // rfind with position 0 tests for a prefix. The lists take this branch before expected is
    // looked at, so its nullopt has no meaning for them; finding the Host value proves that the
    // list was not simply empty.
    if (c.variable.rfind("ALL_", 0) == 0) {
      EXPECT_EQ(response.status, 200);
      EXPECT_NE(response.body.find("127.0.0.1:" + std::to_string(host_->port())), std::string::npos)
          << "the other headers are there: " << response.body;
    } else if (c.expected) {
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body, *c.expected);
    } else {
      EXPECT_EQ(response.status, 404) << response.body;
    }
  }
}

TEST_F(ExtensionHostRequest, UnknownVariablesFailWithSizeZero) {
  // The three names fail in different ways: one is no variable at all, one has the form of a
  // header that was not sent, and one is empty, with nothing after the "?".
  for (std::string name : {"NO_SUCH_VARIABLE", "HTTP_X_NOT_SENT", ""}) {
    SCOPED_TRACE(name);
    HttpResponse response = host_->get("/var?" + name);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "unknown");
  }
}

TEST_F(ExtensionHostRequest, RemotePortAndAllHttpListEveryHeader) {
  HttpResponse port = host_->get("/var?REMOTE_PORT");
  ASSERT_EQ(port.status, 200);
  // The largest port, 65535, has five digits, and a connected client cannot have port 0.
  EXPECT_TRUE(allDigits(port.body) && port.body.size() <= 5 && port.body != "0") << port.body;

  HttpResponse all = host_->get("/var?ALL_HTTP", {"X-First: 1", "Accept-Language: de-CH, en"});
  ASSERT_EQ(all.status, 200);
  EXPECT_NE(all.body.find("HTTP_HOST:127.0.0.1:" + std::to_string(host_->port()) + "\n"), std::string::npos);
  // Searching for both lines as one text also checks that they follow each other in the order
  // sent, with names in upper case and "-" turned into "_".
  EXPECT_NE(all.body.find("HTTP_X_FIRST:1\nHTTP_ACCEPT_LANGUAGE:de-CH, en\n"), std::string::npos) << all.body;
  // Nothing but "HTTP_NAME:value" lines, each ended by a line feed.
  ASSERT_FALSE(all.body.empty());
  EXPECT_EQ(all.body.back(), '\n');
  std::string_view rest = all.body;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    // The minimum matters for a last line without a line feed: "A:1" has 3 characters, and
    // removing 3 + 1 from it would be undefined. With the line feed the 4 are there and are all
    // removed.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    // Only the first colon ends the name; a value may have its own, as the Host line does before
    // its port.
    auto colon = line.find(':');
    ASSERT_NE(colon, std::string_view::npos) << line;
    std::string_view name = line.substr(0, colon);
    auto variableChar = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    EXPECT_TRUE(name.substr(0, 5) == "HTTP_" && name.size() > 5 && std::all_of(name.begin(), name.end(), variableChar))
        << line;
  }
}

TEST_F(ExtensionHostRequest, BodyArrivesThroughFirstChunkAndReadClient) {
  struct Case {
    std::string name;
    std::size_t size;
    std::string available;
  };
  // At most 49152 bytes, 48 * 1024, come with the control block. For the 200000-byte body the
  // other 150848 have to be fetched through ReadClient, and a lost or repeated piece would show in
  // the comparison of the bodies.
  const std::vector<Case> cases = {
      {"small body fits the control block", 10, "10"},
      {"200 KB body continues through ReadClient", 200'000, "49152"},
      {"body at the limit", 1024 * 1024, "49152"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = "POST";
    // The escape %20 must come back unchanged in X-Query, which shows that the query is passed on
    // undecoded, unlike the path.
    request.url = host_->url("/body?k=v&x=%20y");
    request.headers = {"Content-Type: application/octet-stream"};
    request.body = randomBytes(c.size);
    HttpResponse response = httpExchange(request);
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.header("X-Total").value_or(""), std::to_string(c.size));
    EXPECT_EQ(response.header("X-Available").value_or(""), c.available);
    EXPECT_EQ(response.header("X-Method").value_or(""), "POST");
    EXPECT_EQ(response.header("X-Query").value_or(""), "k=v&x=%20y");
    EXPECT_EQ(response.header("X-Path-Info").value_or(""), "/body");
    EXPECT_EQ(response.header("X-Content-Type").value_or(""), "application/octet-stream");
    // EXPECT_TRUE rather than EXPECT_EQ, so that a failure does not print up to a megabyte of
    // random bytes twice.
    EXPECT_TRUE(response.body == request.body) << "body of " << response.body.size() << " bytes differs";
  }
}

TEST_F(ExtensionHostRequest, BodyOverTheLimitIs413WithoutCallingTheExtension) {
  struct Case {
    std::string name;
    std::vector<std::string> headers;
  };
  // With a length announced, the host can refuse from the head alone; a chunked body gives no
  // length, so the host has to count as it reads.
  const std::vector<Case> cases = {
      {"announced length", {}},
      {"chunked", {"Transfer-Encoding: chunked"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = host_->status();
    HttpRequest request;
    request.method = "POST";
    request.url = host_->url("/body");
    request.headers = c.headers;
    // 1048577 bytes, one more than the largest body that the test above sees accepted.
    request.body = std::string(1024 * 1024 + 1, 'x');
    HttpResponse response = httpExchange(request);
    EXPECT_EQ(response.status, 413) << response.error;
    EXPECT_EQ(response.body, "Request body larger than 1048576 bytes\n");
    // The whole status line has to be the same, which also relies on the status requests
    // themselves not being counted.
    EXPECT_EQ(host_->status(), before);
  }
}

TEST_F(ExtensionHostRequest, OnlyPathsUnderTheMountReachTheExtension) {
  struct Case {
    std::string name;
    std::string path;
    int status;
    std::string body;
  };
  // "/multisoapx" begins with the mount's letters but goes on without a slash, so a bare prefix
  // test would let it through. The malformed escapes get 400, although they are under the mount,
  // and do not reach the extension.
  const std::vector<Case> cases = {
      {"the mount itself", "/multisoap", 200, "echo "},
      {"the mount with a slash", "/multisoap/", 200, "echo /"},
      {"a command", "/multisoap/start", 200, "echo /start"},
      {"decoded path", "/multisoap/a%20b/c", 200, "echo /a b/c"},
      {"query is not path", "/multisoap/start?x=/y", 200, "echo /start"},
      {"root", "/", 404, "Not Found\n"},
      {"another path", "/other/start", 404, "Not Found\n"},
      {"a longer name", "/multisoapx/start", 404, "Not Found\n"},
      {"mount in another case", "/MultiSoap/start", 404, "Not Found\n"},
      {"encoded NUL", "/multisoap/a%00b", 400, "Bad Request\n"},
      {"broken escape", "/multisoap/a%2", 400, "Bad Request\n"},
  };
  std::string before = host_->status();
  int reached = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.url = host_->rootUrl(c.path);
    HttpResponse response = httpExchange(request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    if (c.status == 200) ++reached;
  }
  // Takes the number after the first "=" of the status line; stoi stops at the first character
  // that is no digit, so the rest of the line does not matter.
  auto calls = [](const std::string& status) { return std::stoi(status.substr(status.find('=') + 1)); };
  // Five cases expect 200, so the count has to grow by exactly five; a refused path that still
  // reached the extension would make it more.
  EXPECT_EQ(calls(host_->status()), calls(before) + reached);
}

TEST_F(ExtensionHostRequest, ResponsesCarryTheExtensionsStatusHeadersAndBody) {
  struct Case {
    std::string name;
    std::string path;
    int status;
    // Each name comes with all the values expected for it, in order; an empty list means that the
    // header must be absent, as X-Again has to be after its head was refused.
    std::vector<std::pair<std::string, std::vector<std::string>>> headers;
    std::string body;
  };
  // The two Set-Cookie values must stay separate lines, because a cookie can contain a comma and
  // could not be split again. In the error cases, an answer already sent stands, and only a
  // missing one is replaced by the host's 500.
  const std::vector<Case> cases = {
      {"several Set-Cookie lines", "/cookies", 201,
       {{"Set-Cookie", {"a=1; Path=/", "b=2"}}, {"X-Fixture", {"yes"}}, {"Content-Type", {"text/plain"}}},
       "made"},
      {"older header request", "/legacy", 404, {{"X-Legacy", {"1"}}}, "legacy"},
      {"status from the control block", "/status-code", 202, {}, "accepted"},
      {"malformed heads refused, the good one kept", "/heads", 200, {{"X-Again", {}}},
       "bad=0 badStatus=0 good=1 again=0"},
      {"error after the answer keeps the answer", "/error-after-send", 200, {}, "partial"},
      {"error without an answer", "/error", 500, {}, "The extension failed to handle the request\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response = host_->get(c.path);
    EXPECT_EQ(response.status, c.status);
    for (const auto& [name, values] : c.headers) EXPECT_EQ(response.headersNamed(name), values) << name;
    // Comparing the whole list also catches a second Content-Length; for "made" the only value has
    // to be "4".
    EXPECT_EQ(response.headersNamed("Content-Length"), std::vector<std::string>{std::to_string(c.body.size())});
    EXPECT_EQ(response.body, c.body);
  }
}

TEST_F(ExtensionHostRequest, AccessLogHasOneCombinedLinePerRequest) {
  host_->get("/cookies", {"Referer: http://site.example/a?b=1", "User-Agent: Agent \"quoted\"\\ 1.0"});
  HttpRequest outside;
  // The query carries a word that occurs nowhere else in this test's requests, so the last check
  // can look for it in the whole log.
  outside.url = host_->rootUrl("/elsewhere?secret=1");
  httpExchange(outside);
  HttpRequest fromElsewhere;
  fromElsewhere.url = host_->url("/legacy");
  fromElsewhere.sourceAddress = "127.0.0.2";
  httpExchange(fromElsewhere);
  // A HEAD answer goes out without its body, whoever made it: the log counts what was sent, none
  // (written "-", as the format writes a zero count).
  for (const std::string& url : {host_->url("/cookies"), host_->rootUrl("/healthz")}) {
    HttpRequest head;
    head.method = "HEAD";
    head.url = url;
    EXPECT_GT(httpExchange(head).status, 0) << url;
  }

  // A line is written once its answer has gone out, so it may follow the client's last byte. Quotes
  // and backslashes inside a field are escaped, so that no field can end early; the extension's
  // lpszLogData note has no place in the format and stays out.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"127.0.0.1", R"("GET /multisoap/cookies HTTP/1.1" 201 4 "http://site.example/a?b=1" "Agent \x22quoted\x22\x5c 1.0")"},
      {"127.0.0.1", R"("GET /elsewhere HTTP/1.1" 404 10 "-" "-")"},
      {"127.0.0.2", R"("GET /multisoap/legacy HTTP/1.1" 404 6 "-" "-")"},
      {"127.0.0.1", R"("HEAD /multisoap/cookies HTTP/1.1" 201 - "-" "-")"},
      {"127.0.0.1", R"("HEAD /healthz HTTP/1.1" 200 - "-" "-")"},
  };
  // The sizes in these lines are those of the bodies: 4 for "made", 10 for "Not Found" with its
  // line feed, 6 for "legacy". The quote appears as \x22 and the backslash as \x5c.
  auto allLogged = [&](const std::string& out) {
    return std::all_of(lines.begin(), lines.end(),
                       [&](const auto& line) { return hasLogLine(out, line.first, line.second); });
  };
  std::string out = host_->process().output();
  // Waits five seconds at most, 500 turns of 10 ms, and reads the whole output again each time,
  // since the lines may arrive in any order.
  for (int i = 0; i < 500 && !allLogged(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out = host_->process().output();
  }
  EXPECT_TRUE(allLogged(out)) << out;
  // stdout is the access log alone, for log tools to read as it is; the host's notes are on stderr.
  static const std::regex accessLine(R"([^ ]+ - - \[[^\]]+\] "[^"]*" \d{3} (\d+|-) "[^"]*" "[^"]*" \d+)");
  std::istringstream lineStream(out);
  // This covers the lines of earlier tests on the shared host too. The pattern allows no quote
  // inside a quoted field, so an unescaped one would fail here.
  for (std::string line; std::getline(lineStream, line);) EXPECT_TRUE(std::regex_match(line, accessLine)) << line;
  EXPECT_NE(host_->process().errorOutput().find("listening on http://127.0.0.1:" + std::to_string(host_->port()) + "\n"),
            std::string::npos);
  EXPECT_EQ(out.find("secret"), std::string::npos) << "query strings stay out of the log";
}

// The first field of the log line of the GET of path; "" while there is none.
std::string loggedAddress(const std::string& out, const std::string& path) {
  // The space and quote before GET and the protocol after the path tie the match to the whole
  // path, so "/logged-1" is not found in a line for "/logged-10".
  const std::size_t at = out.find(" \"GET " + path + " HTTP/1.1\" ");
  if (at == std::string::npos || out.find('\n', at) == std::string::npos) return "";
  const std::size_t start = out.rfind('\n', at);
  // The first line of the log has no line feed before it, so it starts at 0.
  const std::size_t from = start == std::string::npos ? 0 : start + 1;
  return out.substr(from, out.find(' ', from) - from);
}

// Behind a trusted proxy the line names the client the proxy vouches for, by the same rule that the
// extension's address checks follow; from anyone else, and in any other header, it names the peer.
TEST(ExtensionHostAccessLog, NamesTheClientTheTrustedProxyGives) {
  // This test needs a host of its own, because the trusted proxy is given in the environment at
  // the start; the shared host has none.
  EchoHost host({}, {{"MULTISOAP_TRUSTED_PROXIES", "127.0.0.2"}});
  struct Case {
    std::string name;
    std::string source;
    std::vector<std::string> headers;
    bool outsideTheMount;
    std::string logged;
  };
  // Two forwarded fields are joined with a comma and a space, and the space is written as \x20.
  // The client thus stays one field, which loggedAddress and log tools cut at the first space.
  const std::vector<Case> cases = {
      {"forwarded by the proxy", "127.0.0.2", {"X-Forwarded-For: 10.1.2.3"}, false, "10.1.2.3"},
      {"answered by the host itself", "127.0.0.2", {"X-Forwarded-For: 10.1.2.4"}, true, "10.1.2.4"},
      {"Client-IP alone", "127.0.0.2", {"Client-IP: 10.1.2.5"}, false, "10.1.2.5"},
      {"two fields, one log field", "127.0.0.2", {"X-Forwarded-For: 10.1.2.6", "X-Forwarded-For: 10.1.2.7"}, false,
       "10.1.2.6,\\x2010.1.2.7"},
      {"an underscore spelling", "127.0.0.2", {"X_Forwarded_For: 10.1.2.8", "Client_IP: 10.1.2.8"}, false,
       "127.0.0.2"},
      {"the same, answered by the host", "127.0.0.2", {"x_forwarded-for: 10.1.2.9"}, true, "127.0.0.2"},
      {"a client that is no proxy", "127.0.0.3", {"X-Forwarded-For: 10.1.2.10"}, false, "127.0.0.3"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The index makes each path unique, so the line found later belongs to this case and not to an
    // earlier one.
    const std::string path = (c.outsideTheMount ? "/logged-" : "/multisoap/logged-") + std::to_string(i);
    HttpRequest request;
    request.url = host.rootUrl(path);
    request.headers = c.headers;
    request.sourceAddress = c.source;
    EXPECT_EQ(httpExchange(request).status, c.outsideTheMount ? 404 : 200);
    std::string logged;
    // The assignment inside the condition keeps the last value read, so after five seconds without
    // a line the comparison fails with an empty string.
    for (int wait = 0; wait < 500 && (logged = loggedAddress(host.process().output(), path)).empty(); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(logged, c.logged) << host.process().output();
  }
}

}  // namespace
}  // namespace multisoap::test
