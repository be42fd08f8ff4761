// Burst: a launch-day crowd of one-press users. 10,000 users, from 300 loopback addresses, each start
// a session and press GetValue once, on 16 browser threads, against demo-service through one
// extension-host. Figures: failed presses (must be 0), the most connections the host held to the
// service at once (at most the 32 calls in flight and the 64 idle ones), and the crowd's presses per
// second beside the steady load of 16 sessions pressing over and over in the same run.
// bench/report collects the "@figure" lines.
//   burst [--users N (10000)]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figure.h"
#include "tests/http/ServerControllerPageText.h"
#include "tests/support/EstablishedConnections.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kBrowsers = 16;  // below the 32 requests a host runs at once
constexpr int kAddresses = 300;
constexpr int kBound = 32 + 64;  // calls in flight and idle connections
const std::string kValue = "burst";

std::string addressOf(int user) {
  const int a = user % kAddresses;
  return "127.0." + std::to_string(40 + a / 250) + "." + std::to_string(1 + a % 250);
}

bool pressShowsValue(const test::HttpResponse& pressed) {
  return pressed.status == 200 && test::alertOf(pressed.body).value_or("").empty() &&
         test::editTextOf(pressed.body, "WebEdit1") == kValue;
}

struct Run {
  long presses = 0;
  long failed = 0;
  double seconds = 0;
};

// kBrowsers sessions, each pressing GetValue until presses have been made in all.
Run steady(const test::ExtensionHost& host, long presses) {
  Run run;
  std::atomic<long> next{0}, failed{0};
  std::vector<std::thread> browsers;
  const auto began = Clock::now();
  for (int t = 0; t < kBrowsers; ++t) {
    browsers.emplace_back([&, t] {
      test::Browser browser;
      browser.sourceAddress = addressOf(t);
      std::uint64_t page = test::pageNumberOf(browser.get(host.url("start")).body).value_or(0);
      while (next++ < presses) {
        const test::HttpResponse pressed = browser.post(host.url("EXEC"), test::Submission("WebButton1", page).fields());
        if (!pressShowsValue(pressed)) ++failed;
        page = test::pageNumberOf(pressed.body).value_or(page);
      }
    });
  }
  for (std::thread& browser : browsers) browser.join();
  run.seconds = Seconds(Clock::now() - began).count();
  run.presses = presses;
  run.failed = failed;
  return run;
}

// users one-press users: each a new session from one of the addresses.
Run crowd(const test::ExtensionHost& host, int users) {
  Run run;
  std::atomic<int> next{0};
  std::atomic<long> failed{0};
  std::vector<std::thread> browsers;
  const auto began = Clock::now();
  for (int t = 0; t < kBrowsers; ++t) {
    browsers.emplace_back([&] {
      for (int user = next++; user < users; user = next++) {
        test::Browser browser;
        browser.sourceAddress = addressOf(user);
        const std::uint64_t page = test::pageNumberOf(browser.get(host.url("start")).body).value_or(0);
        if (page == 0 || !pressShowsValue(browser.post(host.url("EXEC"), test::Submission("WebButton1", page).fields())))
          ++failed;
      }
    });
  }
  for (std::thread& browser : browsers) browser.join();
  run.seconds = Seconds(Clock::now() - began).count();
  run.presses = users;
  run.failed = failed;
  return run;
}

int run(int users) {
  test::DemoService service;
  test::ExtensionHost host(test::hostOptions(service.hostAndPort()));
  {
    test::Browser setter;
    const std::uint64_t page = test::pageNumberOf(setter.get(host.url("start")).body).value_or(0);
    if (!pressShowsValue(setter.post(host.url("EXEC"), test::Submission("WebButton2", page, kValue).fields()))) {
      std::fprintf(stderr, "burst: the value could not be set\n");
      return 1;
    }
  }
  const Run before = steady(host, users);
  test::ConnectionPeak peak(host.process().pid(), service.port());
  const Run burst = crowd(host, users);
  const int most = peak.stop();
  const Run after = steady(host, users);

  const double steadyRate = (before.presses + after.presses) / (before.seconds + after.seconds);
  const double burstRate = burst.presses / burst.seconds;
  std::printf("one-press users:      %d from %d addresses on %d threads\n", users, kAddresses, kBrowsers);
  std::printf("failed presses:       %ld (steady load %ld)\n", burst.failed, before.failed + after.failed);
  std::printf("service connections:  at most %d at once (bound %d, %d looks)\n", most, kBound, peak.samples());
  std::printf("burst presses:        %.0f /s, each with its start\n", burstRate);
  std::printf("steady presses:       %.0f /s at %d sessions (baseline; burst at %.2f of it)\n", steadyRate,
              kBrowsers, burstRate / steadyRate);
  figure("one-press burst: failed presses (" + std::to_string(users) + " users)", std::to_string(burst.failed), "-",
         "-", "= 0");
  figure("one-press burst: most service connections at once vs calls in flight + idle limit", std::to_string(most),
         std::to_string(kBound), number(static_cast<double>(most) / kBound, 3), "≤ 1");
  figure("one-press burst presses (each with its start) vs steady presses, " + std::to_string(kBrowsers) + " at once",
         number(burstRate, 0, "presses/s"), number(steadyRate, 0, "presses/s"), number(burstRate / steadyRate, 3),
         "-");
  figure("failed presses of the steady load", std::to_string(before.failed + after.failed), "-", "-", "= 0");
  return burst.failed == 0 && before.failed + after.failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace multisoap::bench

int main(int argc, char** argv) {
  int users = 10'000;
  // bench/run hands every benchmark the same arguments: others' options are passed over.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--users" && i + 1 < argc) users = std::max(1, std::atoi(argv[++i]));
  }
  return multisoap::bench::run(users);
}
