// demo-service as an HTTP server: its page, refusals, kept-alive and parallel connections, and
// its life as a process.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestServers.h"
#include "tests/servers/DemoServiceCalls.h"

namespace multisoap::test {
namespace {

std::string urlOf(int port, const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

HttpResponse request(const std::string& method, const std::string& url, const std::string& body = {}) {
  HttpRequest r;
  r.method = method;
  r.url = url;
  r.body = body;
  // A request without a body carries no Content-Type from here.
  if (!body.empty()) r.headers = {"Content-Type: text/xml"};
  return httpExchange(r);
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Write callback for curl, which may deliver a body in several pieces, hence the append. Returning
// anything other than the full byte count would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A bare TCP connection to the loopback address, for traffic an HTTP client would not produce,
// such as half a request head or a body without end. It owns its descriptor, and copying is
// disabled because two owners would close it twice.
class Socket {
 public:
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect is tried only on a valid descriptor; tests check connected() before they send.
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  bool connected() const { return connected_; }
  // True only if the whole string was accepted; an error or a partial send counts as failure.
  // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
  // that would kill the test process.
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Waits, bounded, for a child that is expected to end by itself; returns its exit status.
int exitStatusOf(ChildProcess& child) {
  // 1000 polls of 10 ms bound the wait at about ten seconds. stop() is called in either case, and
  // its return value is the status.
  for (int i = 0; i < 1000 && child.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return child.stop();
}

// GoogleTest constructs a new fixture for each test, so each starts its own service. Tests that
// expect an empty value at the end rely on this.
class DemoServiceHttp : public ::testing::Test {
 protected:
  int port() const { return service_.port(); }
  DemoService service_;
};

TEST_F(DemoServiceHttp, GetOfAServicePathShowsTheServicePage) {
  for (const auto& path : kDemoServicePaths) {
    SCOPED_TRACE(path);
    // The query must not reach the page: the checks below expect the bare path in its text and in
    // the wsdl link.
    HttpResponse page = request("GET", urlOf(port(), path + "?view=1"));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<title>IMyInterface</title>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<h1>IMyInterface</h1>"), std::string::npos);
    EXPECT_NE(page.body.find("<code>GetValue() : string</code>"), std::string::npos);
    EXPECT_NE(page.body.find("<code>SetValue(aValue : string)</code>"), std::string::npos);
    EXPECT_NE(page.body.find("at <code>" + path + "</code>"), std::string::npos);
    EXPECT_NE(page.body.find("<a href=\"" + path + "?wsdl\">"), std::string::npos);
    for (const auto& listed : kDemoServicePaths)
      EXPECT_NE(page.body.find("<li><code>" + listed + "</code></li>"), std::string::npos) << listed;

    // The same path again as a HEAD request, made with curl directly. It must give the status and
    // content type of GET, but no body.
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    const std::string url = urlOf(port(), path);
    std::string headBody;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Bypasses any proxy set in the environment, which could not reach this loopback service.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &headBody);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
    long status = 0;
    char* contentType = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // The string belongs to the curl handle and must be read before the handle is cleaned up or
    // used again.
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &contentType);
    EXPECT_EQ(status, 200);
    EXPECT_STREQ(contentType, "text/html; charset=utf-8");
    EXPECT_EQ(headBody, "");
  }
}

TEST_F(DemoServiceHttp, OtherPathsAreNotFound) {
  // Near misses of the real paths: a prefix, a trailing slash, an extra segment, changed letter
  // case and a missing directory. They show that matching is exact.
  const std::vector<std::string> paths = {
      "/",
      "/demos/soap/location1",
      "/demos/soap/location1/IMyInterface/",
      "/demos/soap/location1/IMyInterface/more",
      "/demos/soap/LOCATION1/IMyInterface",
      "/demos/soap/location1/imyinterface",
      "/demos/soap/location2/IMyInterface",
      "/soap/location1/IMyInterface",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(request("GET", urlOf(port(), path)).status, 404);
    HttpResponse post = soapPost(port(), path, ourSetValueRequest("lost"));
    EXPECT_EQ(post.status, 404);
    EXPECT_EQ(post.body, "Not Found\n");
  }
  // The value is still the empty one of a fresh service, so none of the refused posts was carried
  // out.
  EXPECT_EQ(getValue(port(), kDemoServicePaths[0]), "");
}

TEST_F(DemoServiceHttp, OtherMethodsAreNotAllowed) {
  for (const char* method : {"PUT", "DELETE", "PATCH", "OPTIONS"}) {
    SCOPED_TRACE(method);
    // The body is a valid SetValue call, so the empty value read afterwards shows that the method
    // alone was enough to refuse it.
    HttpResponse response = request(method, urlOf(port(), kDemoServicePaths[1]), ourSetValueRequest("put"));
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.header("Allow"), "GET, HEAD, POST");
  }
  EXPECT_EQ(getValue(port(), kDemoServicePaths[0]), "");
}

// Sends four calls through one curl handle, which keeps its connection open between transfers. The
// third body is not XML and must bring status 500 without costing the connection.
TEST_F(DemoServiceHttp, KeepsTheConnectionAliveAcrossCalls) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  ASSERT_TRUE(curl);
  const std::string url = urlOf(port(), kDemoServicePaths[0]);
  const std::vector<std::string> bodies = {ourSetValueRequest("kept alive"), ourGetValueRequest(), "not xml",
                                           ourGetValueRequest()};
  const std::vector<long> statuses = {200, 200, 500, 200};
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: text/xml"));
  // Appending to a non-empty list returns the same head, so the owner in headers stays correct and
  // the result can be dropped.
  curl_slist_append(headers.get(), "SOAPAction: \"\"");
  std::string reply;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    // collect only appends, so the previous reply has to go first. After the loop, reply holds the
    // answer to the last GetValue.
    reply.clear();
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // This also makes the request a POST. curl keeps the pointer without copying the data, so
    // bodies must outlive the transfer.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, bodies[i].c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
    long status = 0;
    // Starts at a value that neither expectation accepts, so a count that was never filled in
    // fails the test.
    long newConnections = -1;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl.get(), CURLINFO_NUM_CONNECTS, &newConnections);
    EXPECT_EQ(status, statuses[i]);
    // curl reports how many connections the last transfer had to open: one for the first call,
    // then none if the connection was reused.
    EXPECT_EQ(newConnections, i == 0 ? 1 : 0);
  }
  EXPECT_EQ(readSoapReply(reply).result, "kept alive");
}

TEST_F(DemoServiceHttp, ClosesABodyThatGoesOnFarPastTheLimit) {
  Socket socket(port());
  ASSERT_TRUE(socket.connected());
  ASSERT_TRUE(socket.send("POST " + kDemoServicePaths[0] +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n"));
  // The size line is hexadecimal: 10000 is 65536 bytes, matching the data. Sixteen such chunks
  // make 1 MiB, so the 320 rounds below make 20 MiB. The closing zero chunk is never sent, so the
  // body does not end by itself.
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  // 20 MiB against a 4 MiB limit: a service that reads on for ever would take it all.
  bool closed = false;
  // A failed send is the sign that the service has closed. Sends may still succeed for a while
  // after that, as the kernel buffers them, so the test does not demand an exact cut-off point.
  for (int i = 0; i < 20 * 16 && !closed; ++i) closed = !socket.send(chunk);
  EXPECT_TRUE(closed);
}

TEST_F(DemoServiceHttp, ServesManyClientsAtOnce) {
  // Idle connections, each stopped inside its request head, hold their threads;
  // a server with a small pool would leave the callers below waiting.
  std::vector<std::unique_ptr<Socket>> idle;
  for (int i = 0; i < 70; ++i) {
    idle.push_back(std::make_unique<Socket>(port()));
    ASSERT_TRUE(idle.back()->connected());
    // The blank line that ends a request head is left out, so the service has to go on waiting for
    // the rest.
    ASSERT_TRUE(idle.back()->send("POST " + kDemoServicePaths[0] + " HTTP/1.1\r\nHost: x\r\n"));
  }

  constexpr int kClients = 50;
  // Each thread writes only to the elements at its own index, so no lock is needed. The results
  // are read after all threads are joined.
  std::vector<int> setStatus(kClients), getStatus(kClients);
  std::vector<std::string> got(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    clients.emplace_back([&, i] {
      // Spreads the clients over the three paths in turn; client 4, for example, takes index 1.
      const std::string& path = kDemoServicePaths[static_cast<std::size_t>(i) % kDemoServicePaths.size()];
      setStatus[i] = soapPost(port(), path, ourSetValueRequest("client " + std::to_string(i))).status;
      HttpResponse get = soapPost(port(), path, ourGetValueRequest());
      getStatus[i] = get.status;
      got[i] = readSoapReply(get.body).result;
    });
  }
  for (auto& client : clients) client.join();

  // Another client may store its value between one client's SetValue and its GetValue, so any
  // client's value is accepted. An empty or mangled one is not.
  auto oneOfThem = [&](const std::string& value) {
    for (int i = 0; i < kClients; ++i)
      if (value == "client " + std::to_string(i)) return true;
    return false;
  };
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(setStatus[i], 200);
    EXPECT_EQ(getStatus[i], 200);
    EXPECT_TRUE(oneOfThem(got[i])) << got[i];
  }
  EXPECT_TRUE(oneOfThem(getValue(port(), kDemoServicePaths[0])));
  EXPECT_TRUE(service_.process().running());
}

TEST(DemoServiceProcess, StopsCleanlyOnSignals) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // Each signal ends a service, so each round starts a new one.
    DemoService service;
    setValue(service.port(), kDemoServicePaths[0], "before stop");
    Socket open(service.port());  // a kept-alive client must not hold up the stop
    ASSERT_TRUE(open.connected());
    EXPECT_EQ(service.process().stop(signal), 0);
  }
}

// Each case is one way to get the command line wrong: an unknown option, a missing value, trailing
// letters, or a number out of range, such as 65536, one above the highest port. Nothing may appear
// on standard output.
TEST(DemoServiceProcess, RefusesBadArgumentsWithExitCode2) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},      {"--port"},         {"--port", "abc"},        {"--port", "65536"},
      {"--port", "-1"}, {"--port=12x"},     {"--listen", "localhost"}, {"--listen", "999.1.1.1"},
      {"--listen"},     {"extra-argument"}, {"--threads", "0"},          {"--head-timeout", "0"},
      {"--max-connections", "many"},        {"--max-connections-per-address", "-1"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ChildProcess child(MULTISOAP_DEMO_SERVICE_PATH, args);
    EXPECT_EQ(exitStatusOf(child), 2);
    EXPECT_EQ(child.output(), "");
  }
}

TEST(DemoServiceProcess, HelpListsTheOptions) {
  ChildProcess child(MULTISOAP_DEMO_SERVICE_PATH, {"--help"});
  EXPECT_EQ(exitStatusOf(child), 0);
  const std::string help = child.output();
  // The space after --max-connections matters: without it, the longer
  // --max-connections-per-address would satisfy the search as well.
  for (const char* option : {"--listen", "--port", "--threads", "--max-connections ", "--max-connections-per-address",
                             "--head-timeout", "--help", "?wsdl"})
    EXPECT_NE(help.find(option), std::string::npos) << option << "\n" << help;
}

TEST(DemoServiceProcess, ListensWhereTold) {
  // Port 0 lets the system pick a free port, so the real number is known only once
  // waitForListening returns it. Options are written with an equals sign here and as separate
  // arguments further down.
  ChildProcess child(MULTISOAP_DEMO_SERVICE_PATH, {"--port=0", "--listen=127.0.0.1"});
  int port = child.waitForListening();
  EXPECT_NE(child.errorOutput().find("listening on http://127.0.0.1:" + std::to_string(port) + "\n"),
            std::string::npos);
  EXPECT_EQ(child.output(), "");
  EXPECT_EQ(getValue(port, kDemoServicePaths[2]), "");

  // The first child is still running and holds the port. The expected status 1 keeps this failure
  // apart from the 2 used for bad arguments.
  ChildProcess second(MULTISOAP_DEMO_SERVICE_PATH, {"--port", std::to_string(port)});
  EXPECT_EQ(exitStatusOf(second), 1);  // the port is taken
  EXPECT_EQ(second.output(), "");
}

}  // namespace
}  // namespace multisoap::test
