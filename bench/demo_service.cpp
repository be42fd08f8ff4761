// demo-service: GetValue calls per second at 1 and 32 kept-alive connections, each beside a bare
// libmicrohttpd handler that answers the same reply bytes in the same threading mode (the limit of the
// HTTP layer; targets: >= 0.9 of it at 1 connection, >= 0.5 at 32), in alternating rounds of one run,
// the median round and the median of the rounds' ratios counting; then demo-service's resident memory
// with 1,000 idle connections open; and, where redis-server is installed, the calls at 32 connections
// with the value in Redis against in memory (target >= 0.3). The bare handler runs in a process of
// its own, as demo-service does, so that both pay the same switches between client and server. The load comes from raw
// kept-alive sockets, one call in flight on each. bench/report collects the "@figure" lines.
//   demo_service [--seconds S (per round, 2)] [--rounds N (5)] [--threads N (demo-service's default)]
//                [--client-threads N (4)]
//   demo_service --bare-server REPLY THREADS   (the baseline process, started by the benchmark itself)
#include <arpa/inet.h>
#include <signal.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figure.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RedisServer.h"

namespace multisoap::bench {
namespace {

using std::chrono::steady_clock;

constexpr char kPath[] = "/demos/soap/location1/IMyInterface";
constexpr char kGetValueBody[] =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><NS1:GetValue "
    "xmlns:NS1=\"urn:uIntf-IMyInterface\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
constexpr int kIdleConnections = 1000;

std::string getValueRequest(int port) {
  std::string body = kGetValueBody;
  return std::string("POST ") + kPath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: text/xml\r\nSOAPAction: \"urn:uIntf-IMyInterface#GetValue\"\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Fd connectTo(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port) + ": " + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One kept-alive connection with one call in flight: the reply is complete when its head and
// Content-Length bytes of body have arrived.
struct Connection {
  Fd fd;
  std::string in;
  bool sent = false;
};

bool replyComplete(const std::string& in, std::size_t& length, bool& ok) {
  std::size_t headEnd = in.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;
  ok = in.compare(0, 12, "HTTP/1.1 200") == 0;
  std::size_t at = in.find("Content-Length:");
  if (at == std::string::npos || at > headEnd) at = in.find("content-length:");
  if (at == std::string::npos || at > headEnd) {
    ok = false;
    length = headEnd + 4;
    return true;
  }
  length = headEnd + 4 + std::strtoul(in.c_str() + at + 15, nullptr, 10);
  return in.size() >= length;
}

struct Load {
  long calls = 0;
  long failed = 0;
  double seconds = 0;
  double perSecond() const { return seconds > 0 ? calls / seconds : 0; }
};

// connections kept-alive connections spread over clientThreads threads, each an epoll loop.
Load drive(int port, int connections, int clientThreads, double seconds) {
  const std::string request = getValueRequest(port);
  clientThreads = std::max(1, std::min(clientThreads, connections));
  std::atomic<long> calls{0};
  std::atomic<long> failed{0};
  std::atomic<bool> go{false};
  const auto duration = std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int t = 0; t < clientThreads; ++t) {
    int mine = connections / clientThreads + (t < connections % clientThreads ? 1 : 0);
    threads.emplace_back([&, mine] {
      Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
      std::vector<Connection> open(mine);
      for (int i = 0; i < mine; ++i) {
        open[i].fd = connectTo(port);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<std::uint32_t>(i);
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, open[i].fd.get(), &event);
      }
      long myCalls = 0;
      long myFailed = 0;
      while (!go) std::this_thread::yield();
      const auto end = steady_clock::now() + duration;
      for (auto& c : open) c.sent = ::send(c.fd.get(), request.data(), request.size(), MSG_NOSIGNAL) > 0;
      char buffer[16384];
      epoll_event events[64];
      while (steady_clock::now() < end) {
        int ready = ::epoll_wait(epoll.get(), events, 64, 100);
        for (int e = 0; e < ready; ++e) {
          Connection& c = open[events[e].data.u32];
          ssize_t got = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
          if (got <= 0) {
            ++myFailed;
            ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
            continue;
          }
          c.in.append(buffer, static_cast<std::size_t>(got));
          std::size_t length = 0;
          bool ok = false;
          if (!replyComplete(c.in, length, ok)) continue;
          ok ? ++myCalls : ++myFailed;
          c.in.erase(0, length);
          ::send(c.fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
        }
      }
      calls += myCalls;
      failed += myFailed;
    });
  }
  auto started = steady_clock::now();
  go = true;
  for (auto& t : threads) t.join();
  Load load;
  load.seconds = std::chrono::duration<double>(steady_clock::now() - started).count();
  load.calls = calls;
  load.failed = failed;
  return load;
}

// The bare baseline: reads the POST body like demo-service does and answers fixed bytes.
struct Bare {
  std::string reply;
};

struct BareRequest {
  std::string body;
};

MHD_Result bareHandler(void* cls, MHD_Connection* connection, const char*, const char*, const char*,
                       const char* upload, std::size_t* uploadSize, void** context) {
  auto* bare = static_cast<Bare*>(cls);
  if (!*context) {
    *context = std::make_unique<BareRequest>().release();  // owned from here on by bareCompleted
    return MHD_YES;
  }
  auto* request = static_cast<BareRequest*>(*context);
  if (*uploadSize > 0) {
    request->body.append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  MHD_Response* response = MHD_create_response_from_buffer(bare->reply.size(), bare->reply.data(),
                                                           MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/xml; charset=utf-8");
  MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return result;
}

void bareCompleted(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  std::unique_ptr<BareRequest> finished(static_cast<BareRequest*>(*context));
  *context = nullptr;
}

struct DaemonStop {
  void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
};

using DaemonPtr = std::unique_ptr<MHD_Daemon, DaemonStop>;

int portOf(MHD_Daemon* daemon);

// demo-service's threading mode: one epoll daemon per polling thread, all on one port (SO_REUSEPORT).
std::vector<DaemonPtr> startBare(Bare& bare, unsigned threads) {
  std::vector<DaemonPtr> daemons;
  int port = 0;
  for (unsigned i = 0; i < threads; ++i) {
    daemons.emplace_back(MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD, static_cast<uint16_t>(port), nullptr, nullptr, bareHandler, &bare,
        MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u, MHD_OPTION_NOTIFY_COMPLETED, bareCompleted, nullptr,
        MHD_OPTION_CONNECTION_LIMIT, 10000u, MHD_OPTION_END));
    if (!daemons.back()) throw std::runtime_error("the bare libmicrohttpd daemon did not start");
    port = portOf(daemons.front().get());
  }
  return daemons;
}

int portOf(MHD_Daemon* daemon) {
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  return info ? info->port : 0;
}

// The baseline process: serves reply until SIGTERM.
int runBareServer(const std::string& reply, unsigned threads) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  Bare bare{reply};
  auto daemons = startBare(bare, threads);
  // Where our programs print it, for ChildProcess::waitForListening.
  std::fprintf(stderr, "listening on http://127.0.0.1:%d\n", portOf(daemons.front().get()));
  int received = 0;
  while (sigwait(&stop, &received) != 0) {
  }
  return 0;
}

// One call's reply body, read the slow way, for the bare handler to answer the same bytes.
std::string fetchReplyBody(int port) {
  Fd fd = connectTo(port);
  std::string request = getValueRequest(port);
  ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  std::string in;
  char buffer[16384];
  std::size_t length = 0;
  bool ok = false;
  while (!replyComplete(in, length, ok)) {
    ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got <= 0) throw std::runtime_error("demo-service closed the connection");
    in.append(buffer, static_cast<std::size_t>(got));
  }
  if (!ok) throw std::runtime_error("demo-service did not answer GetValue with 200");
  return in.substr(in.find("\r\n\r\n") + 4, length - in.find("\r\n\r\n") - 4);
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void raiseFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace
}  // namespace multisoap::bench

int main(int argc, char** argv) {
  using namespace multisoap::bench;
  if (argc == 4 && std::string(argv[1]) == "--bare-server")
    return runBareServer(argv[2], static_cast<unsigned>(std::max(1, std::atoi(argv[3]))));
  double seconds = 2;
  int rounds = 5;
  int threads = 0;  // demo-service's default: one per processor
  int clientThreads = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (name == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (name == "--threads") threads = std::atoi(argv[i + 1]);
    else if (name == "--client-threads") clientThreads = std::max(1, std::atoi(argv[i + 1]));
  }
  raiseFileLimit();
  try {
    // The same threading mode: the bare daemon gets as many polling threads as demo-service runs.
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> args{"--listen", "127.0.0.1", "--port", "0", "--threads", std::to_string(threads),
                                  "--max-connections-per-address", "0"};
    multisoap::test::ChildProcess service(MULTISOAP_DEMO_SERVICE_PATH, args);
    const int servicePort = service.waitForListening();
    multisoap::test::ChildProcess bareProcess("/proc/self/exe",
                                              {"--bare-server", fetchReplyBody(servicePort), std::to_string(threads)});
    const int barePort = bareProcess.waitForListening();
    std::printf("polling threads %d, %d rounds of %.1f s, %d client threads\n", threads, rounds, seconds,
                clientThreads);

    for (int connections : {1, 32}) {
      std::vector<double> serviceRates;
      std::vector<double> bareRates;
      std::vector<double> ratios;  // of neighbouring rounds, which share the machine's load
      long failed = 0;
      for (int round = 0; round < rounds; ++round) {
        Load s = drive(servicePort, connections, clientThreads, seconds);
        Load b = drive(barePort, connections, clientThreads, seconds);
        serviceRates.push_back(s.perSecond());
        bareRates.push_back(b.perSecond());
        failed += s.failed + b.failed;
        ratios.push_back(b.perSecond() > 0 ? s.perSecond() / b.perSecond() : 0);
        std::printf("  %2d connections, round %d: demo-service %.0f/s, bare %.0f/s\n", connections, round + 1,
                    s.perSecond(), b.perSecond());
      }
      const double s = median(serviceRates);
      const double b = median(bareRates);
      figure("demo-service GetValue, " + std::to_string(connections) + " kept-alive connection" +
                 (connections == 1 ? "" : "s"),
             number(s, 0, "calls/s"), number(b, 0, "calls/s"), number(median(ratios), 2),
             connections == 1 ? ">= 0.9" : ">= 0.5");
      if (failed) std::printf("  %ld failed calls\n", failed);
    }

    // The same calls with the value in Redis: each GetValue is a round trip to the store.
    if (!multisoap::test::redisServerPath().empty()) {
      multisoap::test::RedisServer redis;
      std::vector<std::string> storeArgs = args;
      storeArgs.insert(storeArgs.end(), {"--store", redis.address(), "--store-password-file", redis.passwordFile().string()});
      multisoap::test::ChildProcess stored(MULTISOAP_DEMO_SERVICE_PATH, storeArgs);
      const int storedPort = stored.waitForListening();
      std::vector<double> ratios;
      std::vector<double> storedRates;
      std::vector<double> memoryRates;
      for (int round = 0; round < rounds; ++round) {
        Load r = drive(storedPort, 32, clientThreads, seconds);
        Load m = drive(servicePort, 32, clientThreads, seconds);
        storedRates.push_back(r.perSecond());
        memoryRates.push_back(m.perSecond());
        ratios.push_back(m.perSecond() > 0 ? r.perSecond() / m.perSecond() : 0);
        if (r.failed) std::printf("  %ld failed calls with the store\n", r.failed);
      }
      figure("demo-service GetValue, 32 kept-alive connections, the value in Redis vs in memory",
             number(median(storedRates), 0, "calls/s"), number(median(memoryRates), 0, "calls/s"),
             number(median(ratios), 2), ">= 0.3");
      if (stored.stop() != 0) {
        std::fprintf(stderr, "demo-service with the store did not exit cleanly\n");
        return 1;
      }
    } else {
      std::printf("redis-server is not installed: no row for the value in Redis\n");
    }

    const long before = residentKiB(service.pid());
    std::vector<Fd> idle;
    idle.reserve(kIdleConnections);
    for (int i = 0; i < kIdleConnections; ++i) idle.push_back(connectTo(servicePort));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = residentKiB(service.pid());
    figure("demo-service RSS with 1,000 idle connections", number(after / 1024.0, 1, "MiB"),
           number(before / 1024.0, 1, "MiB"), "-", "-");
    idle.clear();
    if (service.stop() != 0 || bareProcess.stop() != 0) {
      std::fprintf(stderr, "demo-service or the bare server did not exit cleanly\n");
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "demo_service: %s\n", error.what());
    return 1;
  }
  return 0;
}
