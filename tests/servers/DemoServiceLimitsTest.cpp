// demo-service under slow and greedy clients: the deadline for each request head, however slowly
// it trickles, and the limits of connections per client address and in all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/servers/DemoServiceCalls.h"

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A raw client connection, optionally from a given loopback source address.
class RawConnection {
 public:
  explicit RawConnection(int port, const char* source = "127.0.0.1") : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads what arrives within the time; stops early at the end of the stream (closed() then tells).
  std::string read(std::chrono::milliseconds within) {
    std::string in;
    const auto end = Clock::now() + within;
    while (!closed_ && Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left))) <= 0) continue;
      char buffer[4096];
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        closed_ = true;
        break;
      }
      in.append(buffer, static_cast<std::size_t>(got));
      if (got < static_cast<ssize_t>(sizeof buffer)) break;  // all there is for now
    }
    return in;
  }
  // One kept-alive GetValue; the reply's status line, or "" when the connection gave none.
  std::string getValueStatusLine(int port) {
    const std::string body = ourGetValueRequest();
    send("POST " + kDemoServicePaths[0] + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: text/xml\r\nSOAPAction: \"urn:uIntf-IMyInterface#GetValue\"\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string in;
    const auto end = Clock::now() + 5s;
    while (in.find("</SOAP-ENV:Envelope>") == std::string::npos && !closed_ && Clock::now() < end) {
      in += read(100ms);
    }
    return in.substr(0, in.find("\r\n"));
  }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

// demo-service with extra options on a free port; it must exit cleanly at the end.
class LimitedService {
 public:
  explicit LimitedService(std::vector<std::string> options) {
    std::vector<std::string> args{"--listen", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), options.begin(), options.end());
    process_ = std::make_unique<ChildProcess>(MULTISOAP_DEMO_SERVICE_PATH, args);
    port_ = process_->waitForListening();
  }
  ~LimitedService() { EXPECT_EQ(process_->stop(), 0); }
  int port() const { return port_; }
  // Stops the service; all it logged.
  std::string stopAndLog() {
    EXPECT_EQ(process_->stop(), 0);
    return process_->errorOutput();
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

TEST(DemoServiceLimits, EveryHeadHasADeadlineHoweverSlowlyItTrickles) {
  LimitedService service({"--head-timeout", "1"});
  struct Case {
    const char* name;
    bool callFirst;      // one complete call before, so the time counts from the end of its reply
    std::string start;   // sent at once
    std::string trickle; // then sent every 200 ms
    bool counted408;     // logged as a 408, or closed without a count; either way nothing is sent
  };
  const std::string head = "POST " + kDemoServicePaths[0] + " HTTP/1.1\r\nHost: x\r\n";
  const std::vector<Case> cases = {
      {"header lines trickle", false, head, "X-Slow: 1\r\n", true},
      {"header lines trickle after a call", true, head, "X-Slow: 1\r\n", true},
      {"the request line trickles", false, "POS", "T", false},
      {"nothing is sent", false, "", "", false},
      {"idle after a call", true, "", "", false},
  };
  // Several of each at once, started together.
  constexpr int kEach = 10;
  std::vector<std::unique_ptr<RawConnection>> connections;
  std::vector<Clock::time_point> readyAt;  // opened, or its call answered
  for (const Case& c : cases) {
    for (int i = 0; i < kEach; ++i) {
      connections.push_back(std::make_unique<RawConnection>(service.port()));
      readyAt.push_back(Clock::now());
      ASSERT_TRUE(connections.back()->connected()) << c.name;
      if (c.callFirst) {
        ASSERT_EQ(connections.back()->getValueStatusLine(service.port()), "HTTP/1.1 200 OK") << c.name;
        readyAt.back() = Clock::now();
      }
      connections.back()->send(c.start);
    }
  }
  const auto started = Clock::now();
  std::vector<std::string> received(connections.size());
  std::vector<double> closedAfter(connections.size(), -1);
  bool userServed = false;
  while (Clock::now() - started < 5s) {
    bool anyOpen = false;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      RawConnection& connection = *connections[i];
      if (connection.closed()) continue;
      anyOpen = true;
      const Case& c = cases[i / kEach];
      if (!c.trickle.empty()) connection.send(c.trickle);
      received[i] += connection.read(1ms);
      if (connection.closed()) closedAfter[i] = std::chrono::duration<double>(Clock::now() - readyAt[i]).count();
    }
    // A real user meanwhile is served at once.
    if (!userServed && Clock::now() - started > 300ms) {
      setValue(service.port(), kDemoServicePaths[1], "served while others trickle");
      userServed = getValue(service.port(), kDemoServicePaths[2]) == "served while others trickle";
    }
    if (!anyOpen) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(userServed);
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const Case& c = cases[i / kEach];
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(connections[i]->closed());
    EXPECT_GT(closedAfter[i], 0.9);
    EXPECT_LT(closedAfter[i], 3.0);
    // libmicrohttpd owns the socket: the service closes it through the library, writing nothing.
    EXPECT_EQ(received[i], "");
  }
  // The late heads that had begun are logged as 408s, counted over a few lines at most.
  std::size_t expected408 = 0;
  for (const Case& c : cases) expected408 += c.counted408 ? kEach : 0;
  const std::string log = service.stopAndLog();
  const std::string note = "demo-service: 408 on ";
  std::size_t logged408 = 0, lines = 0;
  for (std::size_t at = log.find(note); at != std::string::npos; at = log.find(note, at + 1)) {
    logged408 += std::stoul(log.substr(at + note.size()));
    ++lines;
  }
  EXPECT_EQ(logged408, expected408) << log;
  EXPECT_LE(lines, 5u) << log;
  EXPECT_NE(log.find(" connection(s): request head not complete within --head-timeout; closed\n"), std::string::npos)
      << log;
}

// A connection over a limit hears why once its head has come: 503, Retry-After, and the connection
// closed; the connections already taken are not touched.
TEST(DemoServiceLimits, ConnectionsOverALimitAreAnswered503AndClosed) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool otherAddressServed;
  };
  const Case cases[] = {
      {"per address", {"--max-connections-per-address", "2"}, true},
      {"in all", {"--max-connections", "2", "--threads", "1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LimitedService service(c.options);
    RawConnection first(service.port());
    RawConnection second(service.port());
    ASSERT_EQ(first.getValueStatusLine(service.port()), "HTTP/1.1 200 OK");
    ASSERT_EQ(second.getValueStatusLine(service.port()), "HTTP/1.1 200 OK");

    RawConnection third(service.port());
    ASSERT_TRUE(third.connected());
    third.send("POST " + kDemoServicePaths[0] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    std::string reply;
    while (!third.closed() && reply.size() < 4096) reply += third.read(5s);
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(reply.find("\r\nRetry-After: 1\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(third.closed());

    RawConnection otherAddress(service.port(), "127.0.0.2");
    ASSERT_TRUE(otherAddress.connected());
    EXPECT_EQ(otherAddress.getValueStatusLine(service.port()),
              c.otherAddressServed ? "HTTP/1.1 200 OK" : "HTTP/1.1 503 Service Unavailable");
    // The two kept-alive connections were not touched.
    EXPECT_EQ(first.getValueStatusLine(service.port()), "HTTP/1.1 200 OK");
    EXPECT_EQ(second.getValueStatusLine(service.port()), "HTTP/1.1 200 OK");
  }
}

// Refused connections cost little: one that sends nothing is closed long before the head timeout,
// and past the few that may wait at once the rest are closed without an answer.
TEST(DemoServiceLimits, RefusedConnectionsWaitBrieflyAndOnlyAFewAtOnce) {
  LimitedService service({"--max-connections-per-address", "1", "--head-timeout", "300"});
  RawConnection taken(service.port());
  ASSERT_EQ(taken.getValueStatusLine(service.port()), "HTTP/1.1 200 OK");
  RawConnection silent(service.port());
  ASSERT_TRUE(silent.connected());
  EXPECT_EQ(silent.read(60s), "");
  EXPECT_TRUE(silent.closed()) << "a refused connection's head has a deadline of its own";

  constexpr std::size_t kCrowd = 400;
  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (std::size_t i = 0; i < kCrowd; ++i) crowd.push_back(std::make_unique<RawConnection>(service.port()));
  std::size_t answered = 0, closedSilently = 0;
  for (auto& connection : crowd) {
    connection->send("GET " + kDemoServicePaths[0] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string reply;
    while (!connection->closed() && reply.size() < 4096) reply += connection->read(5s);
    if (reply.rfind("HTTP/1.1 503 ", 0) == 0) ++answered;
    else if (reply.empty() && connection->closed()) ++closedSilently;
  }
  EXPECT_GT(answered, 0u);
  EXPECT_LT(answered, kCrowd) << "only so many wait at once";
  EXPECT_EQ(answered + closedSilently, kCrowd);
  EXPECT_EQ(taken.getValueStatusLine(service.port()), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace multisoap::test
