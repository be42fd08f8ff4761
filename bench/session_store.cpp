// Session store: presses per second and the press p99 of a host that keeps its sessions in Redis
// (MULTISOAP_SESSION_STORE) against a host without, in the same run and in alternating rounds, and the
// store calls per press (from the host's /metrics). Redis runs as ./run starts it: AOF, fsync always.
// bench/report collects the "@figure" lines.
//   session_store [--users N (32)] [--seconds S (12: six rounds, three per host)]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figure.h"
#include "tests/http/ServerControllerPageText.h"
#include "tests/support/HttpClient.h"
#include "tests/support/RedisServer.h"
#include "tests/support/TestServers.h"

namespace multisoap::bench {
namespace {

using Seconds = std::chrono::duration<double>;
using std::chrono::steady_clock;

struct Round {
  std::size_t presses = 0;
  double seconds = 0;
  std::vector<double> latenciesMs;
};

// users browsers, each with a session and a kept-alive connection of its own, pressing SetValue
// without pause for the given time; a press that does not bring the next page ends the benchmark.
class Users {
 public:
  Users(const test::ExtensionHost& host, int users) : host_(host) {
    for (int u = 0; u < users; ++u) {
      auto user = std::make_unique<User>();
      user->browser.keepAlive = true;
      user->page = test::startSession(user->browser, host_);
      if (user->page == 0) throw std::runtime_error("a session did not start on " + host_.baseUrl());
      users_.push_back(std::move(user));
    }
  }

  Round press(Seconds duration) {
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::vector<std::vector<double>> latencies(users_.size());
    std::vector<std::thread> threads;
    const auto began = steady_clock::now();
    for (std::size_t u = 0; u < users_.size(); ++u) {
      threads.emplace_back([&, u] {
        User& user = *users_[u];
        while (!stop && !failed) {
          const test::Submission submission("WebButton2", user.page, "press " + std::to_string(user.page));
          const auto sent = steady_clock::now();
          const test::HttpResponse answer = test::submit(user.browser, host_, submission);
          latencies[u].push_back(std::chrono::duration<double, std::milli>(steady_clock::now() - sent).count());
          const auto next = test::pageNumberOf(answer.body);
          if (answer.status != 200 || next != user.page + 1) {
            std::fprintf(stderr, "session_store: a press failed: status %d %s\n", answer.status, answer.error.c_str());
            failed = true;
          }
          user.page = next.value_or(user.page);
        }
      });
    }
    std::this_thread::sleep_for(duration);
    stop = true;
    for (auto& thread : threads) thread.join();
    if (failed) throw std::runtime_error("a press failed on " + host_.baseUrl());
    Round round;
    round.seconds = Seconds(steady_clock::now() - began).count();
    for (auto& own : latencies) {
      round.presses += own.size();
      round.latenciesMs.insert(round.latenciesMs.end(), own.begin(), own.end());
    }
    return round;
  }

 private:
  struct User {
    test::Browser browser;
    std::uint64_t page = 0;
  };
  const test::ExtensionHost& host_;
  std::vector<std::unique_ptr<User>> users_;
};

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

// One counter of the host's /metrics; -1 when it is missing.
double counterOf(const test::ExtensionHost& host, const std::string& name) {
  test::Browser operatorView;
  const std::string text = operatorView.get(host.baseUrl() + "/metrics").body;
  const std::size_t at = text.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + name.size() + 2);
}

struct Totals {
  std::size_t presses = 0;
  double seconds = 0;
  std::vector<double> latenciesMs;
  void add(const Round& round) {
    presses += round.presses;
    seconds += round.seconds;
    latenciesMs.insert(latenciesMs.end(), round.latenciesMs.begin(), round.latenciesMs.end());
  }
  double rate() const { return seconds > 0 ? static_cast<double>(presses) / seconds : 0; }
};

std::map<std::string, std::string> storeEnv(const test::RedisServer& redis) {
  return {{"MULTISOAP_SESSION_STORE", redis.address()},
          {"MULTISOAP_SESSION_STORE_PASSWORD_FILE", redis.passwordFile().string()}};
}

// A host with the store, and what its counters said before the measured rounds.
struct StoredHost {
  StoredHost(const test::DemoService& demo, const test::RedisServer& redis, int users)
      : host(test::hostOptions(demo.hostAndPort(), storeEnv(redis))), users(host, users) {}
  void startCounting() {
    writes = counterOf(host, "multisoap_session_store_writes_total");
    reads = counterOf(host, "multisoap_session_store_reads_total");
    failures = counterOf(host, "multisoap_session_store_failures_total");
  }
  test::ExtensionHost host;
  Users users;
  Totals totals;
  double writes = 0, reads = 0, failures = 0;
};

void report(int users, const std::string& store, const Totals& without, StoredHost& stored) {
  const double writes = counterOf(stored.host, "multisoap_session_store_writes_total") - stored.writes;
  const double reads = counterOf(stored.host, "multisoap_session_store_reads_total") - stored.reads;
  const double failures = counterOf(stored.host, "multisoap_session_store_failures_total") - stored.failures;
  const Totals& with = stored.totals;
  const double presses = static_cast<double>(with.presses);
  const double p99Without = percentile(without.latenciesMs, 0.99);
  const double p99With = percentile(with.latenciesMs, 0.99);
  std::printf("%d users, %s: without the store %zu presses (%.0f/s, p50 %.2f ms, p99 %.2f ms); with it %zu "
              "(%.0f/s, p50 %.2f ms, p99 %.2f ms); store writes %.0f, reads %.0f, failed calls %.0f\n",
              users, store.c_str(), without.presses, without.rate(), percentile(without.latenciesMs, 0.5), p99Without,
              with.presses, with.rate(), percentile(with.latenciesMs, 0.5), p99With, writes, reads, failures);
  const std::string label = "session store (" + store + "), " + std::to_string(users) + " users: ";
  figure(label + "presses/s with the store vs without", number(with.rate(), 0, "/s"), number(without.rate(), 0, "/s"),
         number(with.rate() / without.rate(), 2), "≥ 0.8");
  figure(label + "press p99 added by the store", number(p99With - p99Without, 2, "ms"), number(p99Without, 2, "ms"),
         "-", "≤ 0.3 ms");
  figure(label + "store writes per press", number(writes / presses, 3), "-", "-", "= 1");
  figure(label + "store reads per press (sessions stay on their host)", number(reads / presses, 3), "-", "-", "= 0");
}

// Two stores: one that syncs every write to disk (appendfsync always, as demo-service's value needs,
// and as ./run's one Redis runs), and one without a sync per write, as a Redis kept for sessions alone
// may run: a session lives ten minutes, and a restart of that Redis costs at most the writes not yet
// on disk.
int run(int users, double seconds) {
  test::RedisServer durable;
  test::RedisServer memoryOnly(test::RedisServer::Options{.durable = false});
  test::DemoService demo;
  test::ExtensionHost plain(test::hostOptions(demo.hostAndPort()));
  Users plainUsers(plain, users);
  StoredHost synced(demo, durable, users);
  StoredHost unsynced(demo, memoryOnly, users);
  // Warm-up: connections, the service's, the store's.
  plainUsers.press(Seconds(0.5));
  synced.users.press(Seconds(0.5));
  unsynced.users.press(Seconds(0.5));
  synced.startCounting();
  unsynced.startCounting();

  Totals without;
  constexpr int kRounds = 3;  // each; alternating, so that a noisy moment meets all
  const Seconds round(seconds / (3 * kRounds));
  for (int r = 0; r < kRounds; ++r) {
    without.add(plainUsers.press(round));
    synced.totals.add(synced.users.press(round));
    unsynced.totals.add(unsynced.users.press(round));
  }
  report(users, "fsync per write", without, synced);
  report(users, "no fsync per write", without, unsynced);
  return 0;
}

}  // namespace
}  // namespace multisoap::bench

int main(int argc, char** argv) {
  int users = 32;
  double seconds = 12;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--users" && i + 1 < argc) {
      users = std::max(1, std::atoi(argv[++i]));
    } else if (option == "--seconds" && i + 1 < argc) {
      seconds = std::max(1.0, std::atof(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: session_store [--users N (32)] [--seconds S (12)]\n");
      return 2;
    }
  }
  try {
    // One user first: with nobody else queued, the p99 shows what the store's call itself adds,
    // where at 32 users on a shared machine the scheduler's noise is larger than the call.
    if (users != 1 && multisoap::bench::run(1, seconds) != 0) return 1;
    return multisoap::bench::run(users, seconds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "session_store: %s\n", error.what());
    return 1;
  }
}
