// extension-host: requests per second and p50/p99 latency at 1 and 32 concurrent clients, for a built-in
// file and for a session start, each beside a bare libmicrohttpd handler in this process, in the host's
// event-driven mode with its hand-off to a worker, that answers the same bytes (target ratio >= 0.8; a
// session start at 32 clients >= 0.25 with p99 <= 2 ms);
// and beside one that answers on its event thread, which shows what the hand-off costs. A third row serves an extension
// that does next to nothing, which shows the host's own cost apart from the extension's.
// bench/report collects the "@figure" lines.
//   extension_host [--seconds S] [--only built-in|start|echo] [--clients 1|32]
//   (--only and --clients: one kind of request, or one client count, for a profile)
#include <curl/curl.h>
#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figure.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"
#include "servers/extension-host/WorkerPool.h"

namespace multisoap::bench {
namespace {

using std::chrono::steady_clock;

struct Figures {
  double perSecond = 0;
  double p50Ms = 0;
  double p99Ms = 0;
  long failed = 0;
};

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// A browser that the host serves the real page: without one, a start is refused ("Device not supported").
constexpr const char* kBrowser = test::Browser::kChromium;

// clients threads, each on one kept-alive connection, GET url for the given time.
Figures measure(const std::string& url, int clients, double seconds) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<long> failed{0};
  std::atomic<bool> go{false};
  const auto duration = std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
      curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
      curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, kBrowser);
      curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);
      while (!go) std::this_thread::yield();
      const auto end = steady_clock::now() + duration;
      while (steady_clock::now() < end) {
        auto start = steady_clock::now();
        long status = 0;
        if (curl_easy_perform(curl.get()) != CURLE_OK ||
            curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
          ++failed;
        latencies[i].push_back(std::chrono::duration<double, std::milli>(steady_clock::now() - start).count());
      }
    });
  }
  auto started = steady_clock::now();
  go = true;
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(steady_clock::now() - started).count();

  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures figures;
  figures.failed = failed;
  if (all.empty()) return figures;
  figures.perSecond = static_cast<double>(all.size()) / elapsed;
  figures.p50Ms = all[all.size() / 2];
  figures.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return figures;
}

// A captured answer, replayed by the bare handler.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

Answer capture(const std::string& url) {
  test::HttpRequest request;
  request.url = url;
  request.headers.push_back(std::string("User-Agent: ") + kBrowser);
  test::HttpResponse response = test::httpExchange(request);
  Answer answer;
  answer.status = response.status;
  answer.body = response.body;
  for (const auto& [name, value] : response.headers) {
    if (name == "Date" || name == "Content-Length" || name == "Connection") continue;  // added by the daemon
    answer.headers.emplace_back(name, value);
  }
  return answer;
}

struct ResponseDestroyer {
  void operator()(MHD_Response* r) const { MHD_destroy_response(r); }
};
struct DaemonStopper {
  void operator()(MHD_Daemon* d) const { MHD_stop_daemon(d); }
};

// libmicrohttpd in extension-host's event-driven mode (epoll, as many event threads) answering one
// prepared response to every request. With a hand-off, it suspends each request and lets a worker of
// a pool like the host's resume it, as the host does around every extension call: the host's own
// cost shows apart from that of its thread model. Without, it answers on its event thread: the limit
// of the HTTP layer itself.
class BareServer {
 public:
  static constexpr unsigned kEventThreads = 4;  // extension-host's default --event-threads
  static constexpr std::size_t kWorkers = 64;   // and its HttpServer::kWorkers

  BareServer(const Answer& answer, bool handOff) : answer_(answer) {
    if (handOff) workers_ = std::make_unique<exthost::WorkerPool>(kWorkers);
    daemon_.reset(MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
                                   &BareServer::onRequest, this, MHD_OPTION_THREAD_POOL_SIZE, kEventThreads,
                                   MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_CONNECTION_LIMIT, 40000u,
                                   MHD_OPTION_NOTIFY_COMPLETED, &BareServer::onCompleted, this, MHD_OPTION_END));
    if (!daemon_) throw std::runtime_error("bare server did not start");
    port_ = MHD_get_daemon_info(daemon_.get(), MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~BareServer() {
    if (workers_) workers_->stop();  // every suspended request resumed before the daemon stops
    daemon_.reset();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  struct Request {
    bool handedOver = false;
  };

  static MHD_Result onRequest(void* self, MHD_Connection* connection, const char*, const char*, const char*,
                              const char*, size_t* uploadSize, void** context) {
    auto& server = *static_cast<BareServer*>(self);
    if (*context == nullptr) {
      *context = new Request;
      return MHD_YES;
    }
    if (*uploadSize > 0) {
      *uploadSize = 0;
      return MHD_YES;
    }
    auto& request = *static_cast<Request*>(*context);
    if (server.workers_ && !request.handedOver) {
      request.handedOver = true;
      MHD_suspend_connection(connection);
      server.workers_->post([connection] { MHD_resume_connection(connection); });
      return MHD_YES;
    }
    // Built per request like the host does, so both sides pay for a response object.
    std::unique_ptr<MHD_Response, ResponseDestroyer> response(MHD_create_response_from_buffer(
        server.answer_.body.size(), server.answer_.body.data(), MHD_RESPMEM_MUST_COPY));
    for (const auto& [name, value] : server.answer_.headers)
      MHD_add_response_header(response.get(), name.c_str(), value.c_str());
    return MHD_queue_response(connection, static_cast<unsigned>(server.answer_.status), response.get());
  }

  static void onCompleted(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    delete static_cast<Request*>(*context);
    *context = nullptr;
  }

  Answer answer_;
  std::unique_ptr<exthost::WorkerPool> workers_;
  std::unique_ptr<MHD_Daemon, DaemonStopper> daemon_;
  int port_ = 0;
};

// One line for bench/report: name, value and baseline with their units, ratio, target; "-" where
// a field has no meaning. Flushed, so the figures printed so far survive a later crash.
// Returns the failed requests of both sides.
long row(const char* what, int clients, const Figures& host, const Figures& bare, const Figures& inlineBare) {
  std::printf("%-18s %7d %11.0f %7.2f %7.2f %11.0f %7.2f %7.2f %6.2f %11.0f %6.2f%s\n", what, clients, host.perSecond,
              host.p50Ms, host.p99Ms, bare.perSecond, bare.p50Ms, bare.p99Ms, host.perSecond / bare.perSecond,
              inlineBare.perSecond, host.perSecond / inlineBare.perSecond,
              host.failed + bare.failed > 0 ? "  (failures!)" : "");
  if (host.failed + bare.failed > 0)
    std::printf("%18s failed requests: %ld through the host, %ld bare\n", "", host.failed, bare.failed);

  const std::string name = std::string(what) + ", " + std::to_string(clients) + (clients == 1 ? " client" : " clients");
  // A session start does what a plain answer does and makes a session and its first page besides.
  const bool start = std::string_view(what) == "session start";
  const char* ratioTarget = !start ? "≥ 0.8" : clients > 1 ? "≥ 0.25" : "-";
  const char* p99Target = start && clients > 1 ? "≤ 2 ms" : "-";
  figure(name + ": host vs bare", number(host.perSecond, 0, "req/s"), number(bare.perSecond, 0, "req/s"),
         number(host.perSecond / bare.perSecond, 3), ratioTarget);
  figure(name + ": p50 latency", number(host.p50Ms, 2, "ms"), number(bare.p50Ms, 2, "ms"),
         number(host.p50Ms / bare.p50Ms, 3), "-");
  figure(name + ": p99 latency", number(host.p99Ms, 2, "ms"), number(bare.p99Ms, 2, "ms"),
         number(host.p99Ms / bare.p99Ms, 3), p99Target);
  figure(name + ": host vs bare answering on its event thread", number(host.perSecond, 0, "req/s"),
         number(inlineBare.perSecond, 0, "req/s"), number(host.perSecond / inlineBare.perSecond, 3), "-");
  return host.failed + bare.failed;
}

constexpr int kRounds = 5;

// The round with the median rate; its failures are those of all rounds.
Figures medianRound(std::vector<Figures> rounds) {
  long failed = 0;
  for (const Figures& f : rounds) failed += f.failed;
  std::sort(rounds.begin(), rounds.end(), [](const Figures& a, const Figures& b) { return a.perSecond < b.perSecond; });
  Figures median = rounds[rounds.size() / 2];
  median.failed = failed;
  return median;
}

int run(double seconds, const std::string& only, int onlyClients) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Every session start comes from one address and all stay for their 10 minutes: no limit may refuse them.
  test::ExtensionHostOptions options;
  options.env = {{"MULTISOAP_MAX_SESSIONS", "1000000000"}, {"MULTISOAP_MAX_SESSIONS_PER_CLIENT", "1000000000"}};
  test::ExtensionHost host(options);
  test::ChildProcess echoHost(MULTISOAP_EXTENSION_HOST_PATH,
                              {"--extension", MULTISOAP_ECHO_EXTENSION_PATH, "--listen", "127.0.0.1", "--port", "0",
                               "--drain-grace", "0"});
  const std::string echoBase = "http://127.0.0.1:" + std::to_string(echoHost.waitForListening());
  struct Target {
    const char* kind;  // for --only
    const char* what;
    std::string base;
    std::string path;
  };
  const std::vector<Target> targets = {{"built-in", "built-in file", host.baseUrl(), "/multisoap/JS/multisoap.js"},
                                       {"start", "session start", host.baseUrl(), "/multisoap/start"},
                                       {"echo", "echo (host only)", echoBase, "/multisoap/echo"}};
  std::printf("extension-host beside a bare libmicrohttpd handler answering the same bytes in the same mode (event\n"
              "threads, each request handed to a worker and back), %.1f s per side in %d alternating rounds; last\n"
              "columns: a bare handler answering on its event thread, without the hand-off\n",
              seconds, kRounds);
  std::printf("%-18s %7s %11s %7s %7s %11s %7s %7s %6s %11s %6s\n", "request", "clients", "host req/s", "p50 ms",
              "p99 ms", "bare req/s", "p50 ms", "p99 ms", "ratio", "inline req/s", "ratio");
  long failed = 0;
  for (const auto& target : targets) {
    if (!only.empty() && only != target.kind) continue;
    const std::string url = target.base + target.path;
    Answer answer = capture(url);
    if (answer.status != 200) {
      std::printf("%-18s the extension answers %d; skipped\n", target.what, answer.status);
      figure(target.what, "not measured: answered " + std::to_string(answer.status), "-", "-", "-");
      continue;
    }
    BareServer bare(answer, true);
    BareServer inlineBare(answer, false);
    for (int clients : {1, 32}) {
      if (onlyClients != 0 && clients != onlyClients) continue;
      // Short alternating rounds, so drift of a busy machine hits all alike; the median round counts.
      std::vector<Figures> throughHost, alone, onEventThread;
      // One unmeasured round each first: a fresh server's workers pay for their first touch of memory.
      measure(url, clients, seconds / kRounds);
      measure(bare.url(target.path), clients, seconds / kRounds);
      measure(inlineBare.url(target.path), clients, seconds / kRounds);
      for (int round = 0; round < kRounds; ++round) {
        throughHost.push_back(measure(url, clients, seconds / kRounds));
        alone.push_back(measure(bare.url(target.path), clients, seconds / kRounds));
        onEventThread.push_back(measure(inlineBare.url(target.path), clients, seconds / kRounds));
      }
      failed += row(target.what, clients, medianRound(throughHost), medianRound(alone), medianRound(onEventThread));
      // Each round's ratio beside its bare round, to show how far one round is from the next.
      std::printf("%18s rounds, host vs bare:", "");
      for (int round = 0; round < kRounds; ++round)
        std::printf(" %.2f", throughHost[round].perSecond / std::max(1.0, alone[round].perSecond));
      std::printf("\n");
    }
  }
  std::printf("targets: ratio >= 0.80 (session start at 32 clients: >= 0.25, p99 <= 2 ms)\n");
  figure("failed requests, host and bare", std::to_string(failed), "-", "-", "= 0");
  curl_global_cleanup();
  return 0;
}

}  // namespace
}  // namespace multisoap::bench

int main(int argc, char** argv) {
  double seconds = 2.5;
  std::string only;
  int clients = 0;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--seconds" && i + 1 < argc) {
      seconds = std::max(0.1, std::atof(argv[++i]));
    } else if (option == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (option == "--clients" && i + 1 < argc) {
      clients = std::atoi(argv[++i]);
    } else if (option.rfind("--", 0) == 0 && i + 1 < argc) {
      ++i;  // bench/run hands every benchmark the same options; the others' are not ours
    } else {
      std::fprintf(stderr, "usage: extension_host [--seconds S] [--only built-in|start|echo] [--clients 1|32]\n");
      return 2;
    }
  }
  return multisoap::bench::run(seconds, only, clients);
}
