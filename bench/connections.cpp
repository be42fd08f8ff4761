// extension-host under many connections: the memory and threads that 10,000 idle connections cost,
// and a real user's session start and button press (p99) while 10,000 idle and 2,000 trickling
// connections are open, beside the same with none (target ratio <= 2). bench/report collects the
// "@figure" lines.
//   connections [--user-rounds N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/Figure.h"
#include "tests/http/ServerControllerPageText.h"
#include "tests/support/ConnectionCrowd.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kIdle = 10000;
constexpr std::size_t kTrickling = 2000;

// A field of /proc/PID/status ("VmRSS", "Threads"), in its own unit (kB for sizes).
long statusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  return -1;
}

struct Latencies {
  std::vector<double> ms;
  long failed = 0;
  double p99() {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
};

// rounds of: a new browser starts a session, then presses GetValue of section 3; each step timed.
// tick runs between rounds (the trickling clients' next line).
template <typename Tick>
Latencies userRounds(const test::ExtensionHost& host, int rounds, Tick tick) {
  Latencies latencies;
  for (int i = 0; i < rounds; ++i) {
    test::Browser browser;
    auto start = Clock::now();
    std::uint64_t page = 0;
    try {
      page = test::startSession(browser, host);
    } catch (...) {
      ++latencies.failed;
      continue;
    }
    latencies.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    const test::HttpResponse pressed = test::submit(browser, host, {"WebButton5", page});
    latencies.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (pressed.status != 200) ++latencies.failed;
    tick();
  }
  return latencies;
}

int run(int rounds) {
  if (test::raiseOwnOpenFileLimit() < kIdle + kTrickling + 500) {
    std::printf("the open-file limit is below %zu; not measured\n", kIdle + kTrickling + 500);
    figure("idle connections", "not measured: open-file limit", "-", "-", "-");
    return 0;
  }
  test::DemoService service;
  test::ExtensionHostOptions options = test::hostOptions(service.hostAndPort());
  // Room for the crowd and the user beside it, above the default of 10,000.
  options.args = {"--max-connections", std::to_string(kIdle + kTrickling + 100)};
  test::ExtensionHost host(options);
  const pid_t pid = host.process().pid();

  Latencies quiet = userRounds(host, rounds, [] {});
  const long rssBefore = statusField(pid, "VmRSS");
  const long threadsBefore = statusField(pid, "Threads");

  // Idle: connected, nothing sent. From 200 addresses, under the per-address limit.
  const auto opening = Clock::now();
  test::ConnectionCrowd idle(host.port(), kIdle, 200, "127.0.2.");
  test::ConnectionCrowd trickling(host.port(), kTrickling, 100, "127.0.1.");
  trickling.sendToAll("GET /multisoap/start HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  // Until the host has taken them all (its RSS stops growing).
  long rss = statusField(pid, "VmRSS");
  for (int i = 0; i < 50; ++i) {
    usleep(100000);
    const long now = statusField(pid, "VmRSS");
    if (now == rss && i > 5) break;
    rss = now;
  }
  const long threadsWith = statusField(pid, "Threads");
  const double perConnectionKiB =
      static_cast<double>(rss - rssBefore) / static_cast<double>(kIdle + kTrickling);

  int line = 0;
  auto lastTrickle = Clock::now();
  Latencies crowded = userRounds(host, rounds, [&] {
    if (Clock::now() - lastTrickle < std::chrono::seconds(1)) return;
    trickling.sendToAll("X-Trickle-" + std::to_string(line++) + ": y\r\n");
    lastTrickle = Clock::now();
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - opening).count();
  const long threadsAfter = statusField(pid, "Threads");

  std::printf("%zu idle + %zu trickling connections, open for %.1f s (under the 30 s head deadline)\n", kIdle,
              kTrickling, seconds);
  std::printf("host RSS %ld kB -> %ld kB: %.1f KiB per connection (target <= 48)\n", rssBefore, rss,
              perConnectionKiB);
  std::printf("host threads: %ld without, %ld with them open, %ld after the user rounds\n", threadsBefore,
              threadsWith, threadsAfter);
  const double quietP99 = quiet.p99();
  const double crowdedP99 = crowded.p99();
  std::printf("user start and press, %d rounds: p99 %.2f ms quiet, %.2f ms crowded, ratio %.2f (target <= 2); "
              "failed %ld quiet, %ld crowded\n",
              rounds, quietP99, crowdedP99, crowdedP99 / quietP99, quiet.failed, crowded.failed);

  figure("RSS per idle connection (12,000 open)", number(perConnectionKiB, 1, "KiB"), "-", "-", "≤ 48 KiB");
  figure("host threads with 12,000 connections open", std::to_string(threadsWith),
         std::to_string(threadsBefore) + " without", number(static_cast<double>(threadsWith) / threadsBefore, 3),
         "= 1 (no growth)");
  figure("user start and press p99, 10,000 idle + 2,000 trickling", number(crowdedP99, 2, "ms"),
         number(quietP99, 2, "ms"), number(crowdedP99 / quietP99, 3), "≤ 2");
  figure("failed user requests, quiet and crowded", std::to_string(quiet.failed + crowded.failed), "-", "-", "= 0");
  return 0;
}

}  // namespace
}  // namespace multisoap::bench

int main(int argc, char** argv) {
  int rounds = 1000;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--user-rounds" && i + 1 < argc) {
      rounds = std::max(10, std::atoi(argv[++i]));
    } else if (option.rfind("--", 0) == 0 && i + 1 < argc) {
      ++i;  // bench/run hands every benchmark the same options; the others' are not ours
    } else {
      std::fprintf(stderr, "usage: connections [--user-rounds N]\n");
      return 2;
    }
  }
  return multisoap::bench::run(rounds);
}
