// The host's own endpoints for the balancer and the operator (/healthz, /metrics) and the drain
// that /healthz reports on SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <thread>

#include "tests/http/ExtensionRawHttp.h"
#include "tests/support/ConnectionCrowd.h"
#include "tests/servers/ExtensionHostHarness.h"

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;

HttpResponse rootGet(const EchoHost& host, const std::string& path, const std::string& method = "GET") {
  HttpRequest request;
  request.method = method;
  request.url = host.rootUrl(path);
  return httpExchange(request);
}

// The value of one sample line ("name{labels} value") of an exposition; -1 when missing.
double sample(const std::string& exposition, const std::string& series) {
  const std::string prefix = "\n" + series + " ";
  const std::size_t at = exposition.find(prefix);
  if (at == std::string::npos) return -1;
  return std::stod(exposition.substr(at + prefix.size()));
}

TEST(ExtensionHostOperator, HealthAndMetricsAnswerOutsideTheMount) {
  EchoHost host;
  EXPECT_EQ(host.get("/status").status, 200);
  EXPECT_EQ(rootGet(host, "/elsewhere").status, 404);

  HttpResponse health = rootGet(host, "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "OK\n");

  // A request is counted once the host has finished it, which can be a moment after the client has
  // its answer: scrape until the earlier requests (each earlier scrape among them) are all counted.
  HttpResponse metrics;
  int earlierScrapes = 0;
  for (;; ++earlierScrapes) {
    metrics = rootGet(host, "/metrics");
    ASSERT_EQ(metrics.status, 200);
    if (sample(metrics.body, "multisoap_http_request_duration_seconds_count") == 3 + earlierScrapes &&
        sample(metrics.body, "multisoap_http_requests_in_flight") == 1)
      break;
    ASSERT_LT(earlierScrapes, 100) << metrics.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(metrics.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = metrics.body;
  // The status request, the first /healthz, the earlier scrapes; the /elsewhere; this scrape is
  // counted once answered.
  EXPECT_EQ(sample(text, "multisoap_http_requests_total{class=\"2xx\"}"), 2 + earlierScrapes) << text;
  EXPECT_EQ(sample(text, "multisoap_http_requests_total{class=\"4xx\"}"), 1) << text;
  EXPECT_EQ(sample(text, "multisoap_http_request_duration_seconds_count"), 3 + earlierScrapes) << text;
  EXPECT_EQ(sample(text, "multisoap_http_request_duration_seconds_bucket{le=\"+Inf\"}"), 3 + earlierScrapes) << text;
  EXPECT_GE(sample(text, "multisoap_http_request_duration_seconds_sum"), 0) << text;
  EXPECT_EQ(sample(text, "multisoap_http_requests_in_flight"), 1) << "the scrape itself";
  EXPECT_GE(sample(text, "multisoap_http_open_connections"), 1) << text;
  EXPECT_EQ(sample(text, "multisoap_draining"), 0) << text;
  EXPECT_EQ(sample(text, "multisoap_extension_up"), 1) << "an extension without the status export is taken as up";
  for (const char* kind : {"per_address", "head_deadline", "body_limit", "body_deadline", "busy"})
    EXPECT_EQ(sample(text, std::string("multisoap_http_refusals_total{kind=\"") + kind + "\"}"), 0) << kind;
  // Every sample line is a name, optional labels and a number, as scrapers expect.
  static const std::regex lineShape(R"((# (HELP|TYPE) .*|[a-z_]+(\{[a-z]+="[^"]*"\})? [0-9.e+-]+))");
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the exposition ends with a newline";
    const std::string line = text.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(line, lineShape)) << line;
    start = end + 1;
  }

  // Only reading is answered; the endpoints are no place for a body.
  EXPECT_EQ(rootGet(host, "/metrics", "POST").status, 404);
  EXPECT_EQ(rootGet(host, "/healthz", "POST").status, 404);
  EXPECT_EQ(rootGet(host, "/healthz/x").status, 404);
}

// Only the path as written, undecoded, names an endpoint; the query does not count. Every other
// spelling is an ordinary path, here outside the mount.
TEST(ExtensionHostOperator, EndpointsAnswerOnlyTheirExactPath) {
  EchoHost host;
  struct Case {
    const char* target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/healthz", 200, "OK\n"},
      {"/healthz?probe=1", 200, "OK\n"},
      {"/%68ealthz", 404, "Not Found\n"},
      {"/healt%7A", 404, "Not Found\n"},
      {"/HEALTHZ", 404, "Not Found\n"},
      {"//healthz", 404, "Not Found\n"},
      {"/./healthz", 404, "Not Found\n"},
      {"/healthz/", 404, "Not Found\n"},
      {"/%6detrics", 404, "Not Found\n"},
      {"/%6Detrics?x", 404, "Not Found\n"},
      {"/METRICS", 404, "Not Found\n"},
      {"/metrics/", 404, "Not Found\n"},
      {"/x/../metrics", 404, "Not Found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawReply reply = rawGet(host.port(), c.target);
    EXPECT_EQ(reply.status, c.status) << reply.head;
    EXPECT_EQ(reply.body, c.body);
  }
  const RawReply metrics = rawGet(host.port(), "/metrics?name=x");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.body.find("multisoap_http_requests_total"), std::string::npos) << metrics.body;
}

// A body that trickles in, a byte now and then, is answered 408 and closed once --body-timeout has
// passed since its head, without the extension seeing it; so is a chunked one.
TEST(ExtensionHostOperator, ABodyThatNeverEndsMeetsItsDeadline) {
  EchoHost host({"--body-timeout", "1"});
  struct Case {
    const char* name;
    std::string head;
    std::string piece;
  };
  const Case cases[] = {
      {"announced length", "Content-Length: 100000\r\n", "x"},
      {"chunked", "Transfer-Encoding: chunked\r\n", "1\r\nx\r\n"},
  };
  const std::string callsBefore = host.status();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionCrowd trickler(host.port(), 1, 1);
    trickler.sendToAll("POST /multisoap/body HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n" + c.head +
                       "\r\n");
    std::vector<std::string> received;
    // Far past the deadline, in case it is not met at all.
    for (int i = 0; i < 150 && trickler.closedByPeer() == 0; ++i) {
      trickler.sendToAll(c.piece);
      received = trickler.readUntilClosed(std::chrono::steady_clock::now() + 200ms);
    }
    EXPECT_EQ(trickler.closedByPeer(), 1u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rfind("HTTP/1.1 408 ", 0), 0u) << received[0];
    EXPECT_NE(received[0].find("Request body not complete within 1 s of its head\n"), std::string::npos)
        << received[0];
  }
  EXPECT_EQ(sample(rootGet(host, "/metrics").body, "multisoap_http_refusals_total{kind=\"body_deadline\"}"), 2);
  // Neither reached the extension; a body in time still does.
  const std::string callsAfter = host.status();
  EXPECT_EQ(callsAfter.substr(0, callsAfter.find(' ')), callsBefore.substr(0, callsBefore.find(' ')));
  HttpRequest inTime;
  inTime.method = "POST";
  inTime.url = host.url("/body");
  inTime.body = "all of it";
  EXPECT_EQ(httpExchange(inTime).body, "all of it");
}

// The extension's lines come after the host's own, whole and newline-ended, or not at all.
TEST(ExtensionHostOperator, TheExtensionsOwnLinesFollowTheHostsWhenItExportsThem) {
  struct Case {
    const char* name;
    std::string extension;
    std::map<std::string, std::string> env;
    std::size_t atLeast;  // bytes of the extension's lines; 0 for none
  };
  const Case cases[] = {
      {"no metrics export", MULTISOAP_ECHO_EXTENSION_PATH, {}, 0},
      {"a few lines", MULTISOAP_METRICS_EXTENSION_PATH, {}, 200},
      {"more than the first buffer", MULTISOAP_METRICS_EXTENSION_PATH, {{"MULTISOAP_METRICS_FIXTURE_BYTES", "20000"}},
       20000},
      {"the last line without its newline", MULTISOAP_METRICS_EXTENSION_PATH,
       {{"MULTISOAP_METRICS_FIXTURE_UNENDED", "1"}}, 200},
      {"more than the host takes", MULTISOAP_METRICS_EXTENSION_PATH,
       {{"MULTISOAP_METRICS_FIXTURE_BYTES", "100000"}}, 0},
  };
  const std::string hostsLast = "multisoap_http_refusals_total{kind=\"busy\"} 0\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoHost host({}, c.env, c.extension);
    const HttpResponse metrics = rootGet(host, "/metrics");
    ASSERT_EQ(metrics.status, 200);
    const std::size_t end = metrics.body.find(hostsLast);
    ASSERT_NE(end, std::string::npos) << metrics.body;
    const std::string extensions = metrics.body.substr(end + hostsLast.size());
    if (c.atLeast == 0) {
      EXPECT_EQ(extensions, "");
      continue;
    }
    EXPECT_EQ(extensions.rfind("# HELP multisoap_fixture_filler ", 0), 0u) << extensions.substr(0, 100);
    EXPECT_GE(extensions.size(), c.atLeast);
    EXPECT_LT(extensions.size(), c.atLeast + 64) << "whole, once";
    EXPECT_EQ(extensions.back(), '\n');
    const std::size_t lastLine = extensions.rfind('\n', extensions.size() - 2) + 1;
    const std::string last = extensions.substr(lastLine);
    EXPECT_EQ(last.substr(0, last.find('}')).find("multisoap_fixture_filler{n=\""), 0u) << last;
  }
}

TEST(ExtensionHostOperator, RefusedBodiesAreCountedByKind) {
  EchoHost host;
  HttpRequest tooLarge;
  tooLarge.method = "POST";
  tooLarge.url = host.url("/echo");
  tooLarge.body.assign(1024 * 1024 + 1, 'x');
  EXPECT_EQ(httpExchange(tooLarge).status, 413);
  EXPECT_EQ(sample(rootGet(host, "/metrics").body, "multisoap_http_refusals_total{kind=\"body_limit\"}"), 1);
}

// Connects until the host refuses (its listening socket has closed), for two seconds at most.
bool refusedWithin2s(int port) {
  for (int i = 0; i < 200; ++i) {
    const int fd = connectFrom("127.0.0.1", port);
    if (fd < 0) return true;
    ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ExtensionHostOperator, SigtermReportsDrainingAndServesOnUntilTheGraceEnds) {
  EchoHost host({"--drain-grace", "30"});
  ASSERT_EQ(kill(host.process().pid(), SIGTERM), 0);
  HttpResponse health;
  for (int i = 0; i < 200; ++i) {
    health = rootGet(host, "/healthz");
    if (health.status != 200) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(health.status, 503);
  EXPECT_EQ(health.body, "Draining\n");
  // Requests go on being served in the grace time: the balancer still sends the held sessions here.
  EXPECT_EQ(host.get("/status").status, 200);
  EXPECT_EQ(sample(rootGet(host, "/metrics").body, "multisoap_draining"), 1);
  EXPECT_TRUE(host.process().running());

  // A second signal ends the grace early; the host then unloads as always.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(host.process().stop(SIGINT), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_EQ(host.marker(), "load\nversion\nterminate 2\nunload\n");
}

// Draining, the host closes each connection itself: one kept alive between requests closes at once,
// and every answer says "Connection: close". A balancer then never sends a request on a connection
// that the host closes at its exit.
TEST(ExtensionHostOperator, DrainingTheHostClosesEveryConnectionItself) {
  EchoHost host({"--drain-grace", "30"});
  const std::string request = "GET /multisoap/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const int kept = connectFrom("127.0.0.1", host.port());
  ASSERT_GE(kept, 0);
  ASSERT_EQ(::send(kept, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string first;
  char buffer[4096];
  pollfd readable{kept, POLLIN, 0};
  while (first.find("echo /echo") == std::string::npos && ::poll(&readable, 1, 5000) > 0) {
    const ssize_t n = ::recv(kept, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    first.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_NE(first.find("echo /echo"), std::string::npos) << first;
  EXPECT_EQ(first.find("Connection: close"), std::string::npos) << "kept alive before the drain";

  ASSERT_EQ(kill(host.process().pid(), SIGTERM), 0);
  for (int i = 0; i < 200 && rootGet(host, "/healthz").status == 200; ++i) std::this_thread::sleep_for(10ms);
  // Closed by the host with no request on it, long before its idle time (30 s) is up.
  ASSERT_EQ(::poll(&readable, 1, 10000), 1);
  EXPECT_EQ(::recv(kept, buffer, sizeof buffer, 0), 0);
  ::close(kept);
  const RawReply during = rawExchange(host.port(), request);
  EXPECT_EQ(during.status, 200);
  EXPECT_NE(during.head.find("Connection: close"), std::string::npos) << during.head;
  EXPECT_EQ(host.process().stop(SIGINT), 0);
}

// Once the grace is over the host closes its listening socket: a balancer's next connection is
// refused, and tried on another host, while the requests in flight are finished and answered.
TEST(ExtensionHostOperator, AfterTheGraceNewConnectionsAreRefusedWhileTheLastRequestsFinish) {
  EchoHost host;
  HttpResponse slow;
  std::thread inFlight([&] { slow = host.get("/sleep?3000"); });
  for (int i = 0; i < 500 && host.marker().find("sleep begin") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(kill(host.process().pid(), SIGTERM), 0);
  const bool refused = refusedWithin2s(host.port());
  const bool stillRunning = host.marker().find("sleep end") == std::string::npos;
  inFlight.join();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(stillRunning) << "refused only once the request in flight had finished";
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, "slept");
  // It ends by itself; a second SIGTERM while it unloads would be one too many.
  for (int i = 0; i < 2000 && host.process().running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(host.process().stop(), 0);
}

// A connection opened before the listening socket closed carries a request on its way: one that
// comes just after the close is served, not refused with 503, which a balancer would pass on to
// its user instead of trying another host.
TEST(ExtensionHostOperator, ARequestOnItsWayWhenTheGraceEndsIsServed) {
  EchoHost host({"--drain-grace", "1"});
  const int early = connectFrom("127.0.0.1", host.port());
  ASSERT_GE(early, 0);
  ASSERT_EQ(kill(host.process().pid(), SIGTERM), 0);
  ASSERT_TRUE(refusedWithin2s(host.port())) << "the grace did not end";
  const std::string reply = echoOn(early);
  ::close(early);
  EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 200 OK") << reply;
  EXPECT_NE(reply.find("echo /echo"), std::string::npos) << reply;
  for (int i = 0; i < 2000 && host.process().running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(host.process().stop(), 0);
}

TEST(ExtensionHostOperator, DrainGraceIsCheckedOnTheCommandLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"not a number", {"--drain-grace", "soon"}},
      {"negative", {"--drain-grace", "-1"}},
      {"over an hour", {"--drain-grace", "3601"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--extension", MULTISOAP_ECHO_EXTENSION_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramRun run = runHostToEnd(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--drain-grace needs a number of seconds from 0 to 3600"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace multisoap::test
