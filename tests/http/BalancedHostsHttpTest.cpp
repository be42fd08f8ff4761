// Several extension-hosts behind haproxy, made as ./run --hosts N makes them: sessions stay on their
// host, a host that stops loses only its own users, the browser's address counts behind the proxy and
// the service's failures come through the service frontend as the page's alerts.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

#include "tests/http/ExtensionRawHttp.h"
#include "tests/http/ServerControllerPageText.h"
#include "tests/support/Balancer.h"
#include "tests/support/EstablishedConnections.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;

const std::string kSessionNotFound = "Session not found. Session may have expired.";
const std::string kIpMismatch =
    "Security Exception: The IP you are using is different than the one that is assigned to the specified session.";

// A browser user of the site through the balancer: its cookies (the session's and MSHOST), its page
// number and its edit boxes.
class User {
 public:
  User(const Balancer& balancer, std::string name) : balancer_(balancer), name_(std::move(name)) {}

  // Starts a session; false (with a failure) when the start page did not come.
  bool start() {
    const HttpResponse response = browser.get(balancer_.url("start"));
    EXPECT_EQ(response.status, 200) << name_ << ": " << response.error << response.body;
    page_ = pageNumberOf(response.body).value_or(0);
    EXPECT_NE(page_, 0u) << name_ << ": no page: " << response.body;
    edits_ = {};
    return page_ != 0;
  }

  // Presses GetValue (false) or SetValue (true) of section 0..2; SetValue sends text in its box.
  HttpResponse press(int section, bool setValue, const std::string& text = "") {
    if (setValue) edits_[static_cast<std::size_t>(section)] = text;
    const Submission submission("WebButton" + std::to_string(section * 2 + (setValue ? 2 : 1)), page_, edits_[0],
                                edits_[1], edits_[2]);
    HttpResponse response = browser.post(balancer_.url("EXEC"), submission.fields());
    if (response.status == 200) {
      const std::uint64_t next = pageNumberOf(response.body).value_or(0);
      EXPECT_EQ(next, page_ + 1) << name_ << ": page numbers continue on the session's host";
      page_ = next;
      for (int k = 0; k < 3; ++k)
        edits_[static_cast<std::size_t>(k)] = editTextOf(response.body, "WebEdit" + std::to_string(k + 1)).value_or("?");
    }
    return response;
  }

  // A press that must be answered with the page, without an alert; returns the section's edit text.
  std::string pressOk(int section, bool setValue, const std::string& text = "") {
    const HttpResponse response = press(section, setValue, text);
    EXPECT_EQ(response.status, 200) << name_ << ": " << response.error << response.body;
    EXPECT_EQ(alertOf(response.body).value_or(""), "") << name_;
    return edits_[static_cast<std::size_t>(section)];
  }

  std::string host() const {
    auto it = browser.cookies.find("MSHOST");
    return it == browser.cookies.end() ? "" : it->second;
  }
  const std::string& name() const { return name_; }

  Browser browser;

 private:
  const Balancer& balancer_;
  std::string name_;
  std::uint64_t page_ = 0;
  std::array<std::string, 3> edits_{};
};

std::size_t hostIndex(const std::string& name) { return static_cast<std::size_t>(std::stoi(name.substr(4)) - 1); }

TEST(BalancedHosts, UsersStayOnTheirHostsAndOnlyAStoppedHostsUsersStartAgain) {
  DemoService demo;
  Balancer balancer(demo.hostAndPort(), 3, {"--drain-grace", "8"});
  constexpr int kUsers = 30;
  std::vector<User> users;
  for (int u = 0; u < kUsers; ++u) users.emplace_back(balancer, "user " + std::to_string(u));
  std::vector<std::string> homes;
  for (User& user : users) {
    ASSERT_TRUE(user.start());
    homes.push_back(user.host());
    ASSERT_FALSE(homes.back().empty()) << "haproxy names the host in MSHOST";
  }
  EXPECT_GE(std::set<std::string>(homes.begin(), homes.end()).size(), 2u) << "new sessions are balanced";

  // In turn, each user sets a value of its own or reads back the last one set by anyone.
  std::string lastSet;
  int round = 0;
  auto playRound = [&](const std::set<std::size_t>& skip = {}) {
    for (std::size_t u = 0; u < users.size(); ++u) {
      if (skip.contains(u)) continue;
      SCOPED_TRACE(users[u].name() + " in round " + std::to_string(round));
      const int section = static_cast<int>((u + static_cast<std::size_t>(round)) % 3);
      if ((u + static_cast<std::size_t>(round)) % 2 == 0) {
        lastSet = "u" + std::to_string(u) + " r" + std::to_string(round) + " <&>";
        EXPECT_EQ(users[u].pressOk(section, true, lastSet), lastSet);
      } else {
        EXPECT_EQ(users[u].pressOk(section, false), lastSet);
      }
      EXPECT_EQ(users[u].host(), homes[u]) << "every press goes to the user's host";
    }
    ++round;
  };
  playRound();
  playRound();

  // One host drains: /healthz fails at once, its users are still served for the grace time.
  const std::string stopped = homes[0];
  ExtensionHost& leaving = balancer.host(hostIndex(stopped));
  ASSERT_EQ(kill(leaving.process().pid(), SIGTERM), 0);
  HttpRequest health;
  health.url = leaving.baseUrl() + "/healthz";
  int healthStatus = 0;
  for (int i = 0; i < 200 && (healthStatus = httpExchange(health).status) == 200; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(healthStatus, 503);
  // Once haproxy's own check has seen the 503 it takes the host out of the balancing; requests that
  // carry the host's cookie still go to it.
  auto checkSawDraining = [&] {
    return leaving.process().output().find("\"GET /healthz HTTP/1.0\" 503 ") != std::string::npos;
  };
  for (int i = 0; i < 300 && !checkSawDraining(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(checkSawDraining());
  playRound();
  EXPECT_TRUE(leaving.process().running()) << "the round ran inside the grace time";
  ASSERT_TRUE(users[0].start());
  EXPECT_NE(users[0].host(), stopped) << "a new session goes to a host that takes work";
  homes[0] = users[0].host();

  // Then it is gone: its users reach another host, which knows nothing of their sessions.
  for (int i = 0; i < 2000 && leaving.process().running(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(leaving.process().running()) << "the host ends after its grace time";
  EXPECT_EQ(leaving.process().stop(), 0);
  std::set<std::size_t> orphans;
  for (std::size_t u = 0; u < users.size(); ++u) {
    if (homes[u] != stopped) continue;
    SCOPED_TRACE(users[u].name());
    orphans.insert(u);
    expectErrorPage(users[u].press(0, false), 500, kSessionNotFound);
    EXPECT_NE(users[u].host(), stopped) << "the answer came from another host";
    ASSERT_TRUE(users[u].start());
    homes[u] = users[u].host();
    EXPECT_NE(homes[u], stopped);
  }
  EXPECT_FALSE(orphans.empty());
  // The others go on where they were; then everyone does.
  playRound(orphans);
  playRound();
  playRound();
}

TEST(BalancedHosts, TheBrowsersAddressCountsAndItsOwnForwardingHeadersAreDropped) {
  DemoService demo;
  Balancer balancer(demo.hostAndPort(), 1);
  User user(balancer, "user");
  user.browser.sourceAddress = "127.0.0.2";
  // What the browser claims is replaced by the address haproxy sees.
  HttpRequest start;
  start.url = balancer.url("start");
  start.headers = {"X-Forwarded-For: 127.0.0.9", "Client-IP: 127.0.0.9"};
  const HttpResponse started = user.browser.send(start);
  ASSERT_EQ(started.status, 200);
  const std::uint64_t page = pageNumberOf(started.body).value_or(0);
  ASSERT_NE(page, 0u);

  struct Case {
    const char* name;
    const char* source;
    bool accepted;
  };
  const Case cases[] = {
      {"the same browser address", "127.0.0.2", true},
      {"another browser address through the same haproxy", "127.0.0.3", false},
      {"the same browser address again", "127.0.0.2", true},
  };
  std::uint64_t expected = page;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Browser browser = user.browser;
    browser.sourceAddress = c.source;
    const HttpResponse response = browser.post(balancer.url("EXEC"), Submission("", expected).fields());
    if (c.accepted) {
      EXPECT_EQ(response.status, 200) << response.body;
      EXPECT_EQ(pageNumberOf(response.body), ++expected);
      user.browser.cookies = browser.cookies;
    } else {
      expectErrorPage(response, 500, kIpMismatch);
    }
  }

  // Straight to the host, past haproxy, from this machine's usual loopback address: a forwarding
  // header naming the browser's address is not believed from a client that is not the proxy.
  HttpRequest forged;
  forged.method = "POST";
  forged.url = balancer.host(0).url("EXEC");
  forged.headers = {"X-Forwarded-For: 127.0.0.2", "Content-Type: application/x-www-form-urlencoded"};
  for (const auto& [name, value] : Submission("", expected).fields())
    forged.body += (forged.body.empty() ? "" : "&") + urlEncode(name) + "=" + urlEncode(value);
  Browser direct = user.browser;
  direct.sourceAddress = "127.0.0.1";
  expectErrorPage(direct.send(forged), 500, kIpMismatch);
  // The real browser goes on through haproxy.
  const HttpResponse after = user.browser.post(balancer.url("EXEC"), Submission("", expected).fields());
  EXPECT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(pageNumberOf(after.body), expected + 1);
}

// A header name with "_" would stand in for X-Forwarded-For or Client-IP, which haproxy deletes by
// name: neither haproxy nor a host lets one name another client, so one browser address meets its
// session limit, and the access log names that address.
TEST(BalancedHosts, UnderscoreSpellingsOfTheForwardingHeadersForgeNoAddress) {
  DemoService demo;
  Balancer balancer(demo.hostAndPort(), 1, {}, {{"MULTISOAP_MAX_SESSIONS_PER_CLIENT", "1"}});
  const std::string tooMany = "Too many sessions. Please try again later.";
  const std::vector<std::string> spellings = {"X_Forwarded_For", "x_forwarded-for", "X-Forwarded_For",
                                              "X_FORWARDED_FOR", "Client_IP",       "client_ip"};
  struct Route {
    const char* name;
    std::string url;
    std::string source;
  };
  const Route routes[] = {
      {"through haproxy", balancer.url("start"), "127.0.0.2"},
      {"straight to the host, from haproxy's own address", balancer.host(0).url("start"), Balancer::kProxySource},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    Browser first;
    first.sourceAddress = route.source;
    ASSERT_EQ(first.get(route.url).status, 200);
    for (std::size_t i = 0; i < spellings.size(); ++i) {
      SCOPED_TRACE(spellings[i]);
      Browser forger;
      forger.sourceAddress = route.source;
      HttpRequest start;
      start.url = route.url;
      start.headers = {spellings[i] + ": 10.0.0." + std::to_string(i + 1)};
      expectErrorPage(forger.send(start), 503, tooMany);
    }
  }

  // Every start through haproxy is logged under the browser's address, not haproxy's.
  const std::size_t throughHaproxy = spellings.size() + 1;
  std::vector<std::string> starts;
  for (int wait = 0; wait < 500 && starts.size() < throughHaproxy + spellings.size() + 1; ++wait) {
    std::this_thread::sleep_for(10ms);
    starts.clear();
    std::istringstream lines(balancer.host(0).process().output());
    for (std::string line; std::getline(lines, line);)
      if (line.find(" \"GET /multisoap/start HTTP/1.1\" ") != std::string::npos) starts.push_back(line);
  }
  ASSERT_EQ(starts.size(), throughHaproxy + spellings.size() + 1);
  for (std::size_t i = 0; i < starts.size(); ++i)
    EXPECT_EQ(starts[i].substr(0, starts[i].find(' ')), i < throughHaproxy ? "127.0.0.2" : Balancer::kProxySource)
        << starts[i];
}

// The hosts' own endpoints are not the public's in any spelling that could reach them.
// haproxy names the scheme the browser used: a browser's own X-Forwarded-Proto never reaches the
// hosts, so a page of this site over plain HTTP cannot pass for the site's TLS origin.
TEST(BalancedHosts, TheSchemeTheHostsCompareOriginsWithIsHaproxysOwn) {
  DemoService demo;
  Balancer balancer(demo.hostAndPort(), 1);
  const std::string site = "127.0.0.1:" + std::to_string(balancer.sitePort());
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"the site's own origin", {"Origin: http://" + site}, 200},
      {"a forged TLS scheme", {"Origin: https://" + site, "X-Forwarded-Proto: https"}, 403},
      {"the forged scheme alone", {"Origin: http://" + site, "X-Forwarded-Proto: https"}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    User user(balancer, c.name);
    ASSERT_TRUE(user.start());
    HttpRequest press;
    press.method = "POST";
    press.url = balancer.url("EXEC");
    press.headers = c.headers;
    press.headers.push_back("Content-Type: application/x-www-form-urlencoded");
    press.body = "msButton=WebButton1&msPage=1&WebEdit1=&WebEdit2=&WebEdit3=";
    EXPECT_EQ(user.browser.send(press).status, c.status);
  }
}

TEST(BalancedHosts, OperatorEndpointsAreDeniedInEverySpelling) {
  DemoService demo;
  Balancer balancer(demo.hostAndPort(), 1);
  const char* spellings[] = {
      "/healthz",   "/metrics",     "/%6detrics",    "/%68ealthz",   "/%6D%65TRICS", "/METRICS",
      "/Healthz",   "//metrics",    "/./metrics",    "/%2e/metrics", "/../metrics",  "/x/../metrics",
      "/metrics/",  "/healthz/.",   "/%2fmetrics",   "/metrics?x=1", "/HEALTHZ?probe",
  };
  for (const char* target : spellings) {
    SCOPED_TRACE(target);
    const RawReply reply = rawGet(balancer.sitePort(), target);
    EXPECT_EQ(reply.status, 404) << reply.head;
    EXPECT_NE(reply.body.find("<h1>404 Not Found</h1>"), std::string::npos) << "denied by haproxy: " << reply.body;
  }
  // The host itself answers the exact path, to the operator and to haproxy's checks.
  EXPECT_EQ(rawGet(balancer.host(0).port(), "/metrics").status, 200);
}

// The hosts take a command in any case and percent-decoded, so a start is balanced afresh however it
// is spelled: a user on a draining host who starts again leaves it.
TEST(BalancedHosts, AStartInAnySpellingLeavesADrainingHost) {
  DemoService demo;
  Balancer balancer(demo.hostAndPort(), 2, {"--drain-grace", "30"});
  User user(balancer, "user");
  ASSERT_TRUE(user.start());
  const std::string home = user.host();
  ExtensionHost& leaving = balancer.host(hostIndex(home));
  ASSERT_EQ(kill(leaving.process().pid(), SIGTERM), 0);
  auto checkSawDraining = [&] {
    return leaving.process().output().find("\"GET /healthz HTTP/1.0\" 503 ") != std::string::npos;
  };
  for (int i = 0; i < 300 && !checkSawDraining(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(checkSawDraining());
  for (const char* command : {"start", "START", "Start", "%53tart", "sTaRt/"}) {
    SCOPED_TRACE(command);
    Browser browser = user.browser;
    ASSERT_EQ(browser.cookies["MSHOST"], home);
    const HttpResponse started = browser.get(balancer.url(command));
    EXPECT_EQ(started.status, 200) << started.body;
    EXPECT_NE(pageNumberOf(started.body).value_or(0), 0u) << started.body;
    EXPECT_NE(browser.cookies["MSHOST"], home) << "balanced afresh, to a host that takes work";
  }
}

TEST(BalancedHosts, ACallGoesThroughTheServiceFrontendAndAServiceDownIsItsHttpFailure) {
  auto demo = std::make_unique<DemoService>();
  const int demoPort = demo->port();
  Balancer balancer(demo->hostAndPort(), 1);
  User user(balancer, "user");
  ASSERT_TRUE(user.start());
  EXPECT_EQ(user.pressOk(1, true, "through the balancer"), "through the balancer");
  // The SOAP client's connection stays open after its call, through haproxy as it would to the service.
  const int frontendPort = std::stoi(balancer.serviceFrontend().substr(balancer.serviceFrontend().rfind(':') + 1));
  EXPECT_EQ(connectionsTo(balancer.host(0).process().pid(), frontendPort), 1);
  EXPECT_EQ(user.pressOk(2, false), "through the balancer");

  demo.reset();  // haproxy answers 503 for the service until it is back
  const HttpResponse down = user.press(0, false);
  EXPECT_EQ(down.status, 200);
  EXPECT_EQ(alertOf(down.body).value_or(""),
            "Service Unavailable (503) - 'http://" + balancer.serviceFrontend() + "/demos/soap/location1/IMyInterface'");

  DemoService back(demoPort);
  std::string value;
  for (int i = 0; i < 100; ++i) {
    const HttpResponse response = user.press(0, false);
    if (response.status == 200 && alertOf(response.body).value_or("").empty()) {
      value = editTextOf(response.body, "WebEdit1").value_or("?");
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(value, "") << "a new demo-service starts with an empty value";
}

}  // namespace
}  // namespace multisoap::test
