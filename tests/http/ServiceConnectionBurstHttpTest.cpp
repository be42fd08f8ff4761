// A launch-day crowd: thousands of users from many addresses each start a session and press GetValue
// once, all at about the same time. Every press works, and the hosts never hold more than the calls
// in flight (32 at most) and the idle connections (64) to the service, directly or through haproxy.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/http/ServerControllerPageText.h"
#include "tests/support/Balancer.h"
#include "tests/support/EstablishedConnections.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

constexpr int kCallsInFlight = 32;
constexpr int kIdleConnections = 64;
constexpr int kUsers = 3000;
constexpr int kAddresses = 300;
// Below the 32 requests a host runs at once, so that no press meets "Maximum number of concurrent
// connections exceeded" whatever the balance.
constexpr int kBrowsers = 16;

// User u's loopback address, one of kAddresses.
std::string addressOf(int user) {
  const int a = user % kAddresses;
  return "127.0." + std::to_string(20 + a / 250) + "." + std::to_string(1 + a % 250);
}

struct CrowdResult {
  int failed = 0;
  std::string firstFailure;
};

// kUsers users on kBrowsers threads: each starts a session at startUrl and presses the first
// GetValue once; a press fails unless it shows expected in the box and no alert.
CrowdResult runCrowd(const std::string& startUrl, const std::string& execUrl, const std::string& expected) {
  CrowdResult result;
  std::mutex resultMutex;
  std::atomic<int> next{0};
  std::vector<std::thread> browsers;
  for (int t = 0; t < kBrowsers; ++t) {
    browsers.emplace_back([&] {
      for (int user = next++; user < kUsers; user = next++) {
        Browser browser;
        browser.sourceAddress = addressOf(user);
        std::string failure;
        const HttpResponse started = browser.get(startUrl);
        const std::uint64_t page = pageNumberOf(started.body).value_or(0);
        if (started.status != 200 || page == 0) {
          failure = "start: " + std::to_string(started.status) + " " + started.error + started.body.substr(0, 300);
        } else {
          const HttpResponse pressed = browser.post(execUrl, Submission("WebButton1", page).fields());
          const std::string alert = alertOf(pressed.body).value_or("");
          if (pressed.status != 200 || !alert.empty() || editTextOf(pressed.body, "WebEdit1") != expected)
            failure = "press: " + std::to_string(pressed.status) + " " + pressed.error + " alert '" + alert + "'";
        }
        if (!failure.empty()) {
          std::lock_guard lock(resultMutex);
          if (result.failed++ == 0) result.firstFailure = "user " + std::to_string(user) + ": " + failure;
        }
      }
    });
  }
  for (std::thread& browser : browsers) browser.join();
  return result;
}

// Sets the service's value through one session, so that every press of the crowd has it to show.
void setValue(const std::string& startUrl, const std::string& execUrl, const std::string& value) {
  Browser browser;
  const std::uint64_t page = pageNumberOf(browser.get(startUrl).body).value_or(0);
  ASSERT_NE(page, 0u);
  const HttpResponse set = browser.post(execUrl, Submission("WebButton2", page, value).fields());
  ASSERT_EQ(set.status, 200);
  ASSERT_EQ(alertOf(set.body).value_or(""), "");
}

// The value of one sample line of an exposition; -1 when missing.
double sample(const std::string& exposition, const std::string& series) {
  const std::size_t at = exposition.find("\n" + series + " ");
  return at == std::string::npos ? -1 : std::stod(exposition.substr(at + series.size() + 2));
}

TEST(ServiceConnectionBurst, ACrowdOfOnePressUsersNeverHoldsMoreThanTheCallsAndTheIdleConnections) {
  DemoService demo;
  ExtensionHost host(hostOptions(demo.hostAndPort()));
  setValue(host.url("start"), host.url("EXEC"), "launch day");

  ConnectionPeak peak(host.process().pid(), demo.port());
  const CrowdResult crowd = runCrowd(host.url("start"), host.url("EXEC"), "launch day");
  const int most = peak.stop();
  EXPECT_EQ(crowd.failed, 0) << crowd.firstFailure;
  EXPECT_LE(most, kCallsInFlight + kIdleConnections) << "over " << peak.samples() << " looks";
  EXPECT_GT(most, 0) << peak.samples();

  // Quiet again: what stays open is idle, and no more than the idle limit.
  HttpRequest scrape;
  scrape.url = host.baseUrl() + "/metrics";
  const std::string metrics = httpExchange(scrape).body;
  EXPECT_LE(sample(metrics, "multisoap_service_connections_idle"), kIdleConnections) << metrics;
  EXPECT_EQ(sample(metrics, "multisoap_service_connections_open"),
            sample(metrics, "multisoap_service_connections_idle"));
  EXPECT_EQ(sample(metrics, "multisoap_service_connections_open"), connectionsTo(host.process().pid(), demo.port())) << metrics;
}

TEST(ServiceConnectionBurst, ThroughHaproxyEachHostAndHaproxyStayWithinTheirBounds) {
  DemoService demo;
  Balancer balancer(demo.hostAndPort(), 3);
  setValue(balancer.url("start"), balancer.url("EXEC"), "behind the balancer");
  const int frontend = std::stoi(balancer.serviceFrontend().substr(balancer.serviceFrontend().rfind(':') + 1));

  std::vector<std::unique_ptr<ConnectionPeak>> hosts;
  for (std::size_t h = 0; h < balancer.hostCount(); ++h)
    hosts.push_back(std::make_unique<ConnectionPeak>(balancer.host(h).process().pid(), frontend));
  ConnectionPeak haproxy(balancer.haproxy().pid(), demo.port());
  const CrowdResult crowd = runCrowd(balancer.url("start"), balancer.url("EXEC"), "behind the balancer");
  EXPECT_EQ(crowd.failed, 0) << crowd.firstFailure;
  int all = 0;
  for (std::size_t h = 0; h < hosts.size(); ++h) {
    const int most = hosts[h]->stop();
    EXPECT_LE(most, kCallsInFlight + kIdleConnections) << balancer.hostName(h);
    all += most;
  }
  EXPECT_GT(all, 0);
  // haproxy carries each host connection on at most one of its own to the service.
  EXPECT_LE(haproxy.stop(), static_cast<int>(hosts.size()) * (kCallsInFlight + kIdleConnections));
}

}  // namespace
}  // namespace multisoap::test
