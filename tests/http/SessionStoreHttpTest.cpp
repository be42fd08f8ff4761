// Sessions kept in Redis beside the hosts' memory (MULTISOAP_SESSION_STORE): a session outlives the
// host that started it, moves to whichever host its user reaches next, is served by one host at a
// time, survives a store that goes away, and the store holds nothing a stranger could use.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "extension/web/SessionStore.h"
#include "redis/RedisConnection.h"
#include "redis/StoreAddress.h"
#include "tests/http/ServerControllerPageText.h"
#include "tests/support/Balancer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/RedisServer.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;

const std::string kSessionNotFound = "Session not found. Session may have expired.";
const std::string kIpMismatch =
    "Security Exception: The IP you are using is different than the one that is assigned to the specified session.";
const std::string kBrowserMismatch =
    "Security Exception: The browser you are using is different than the one that is assigned to the specified "
    "session.";

// A store call may take 500 ms here instead of 50: under the sanitizers, beside the rest of the
// suite, a call to a healthy store can take longer than 50 ms (200 ms was seen), and a test would see
// a failure of the machine's, not of the store's. The stall tests pause the store for longer still.
constexpr auto kStoreCallBound = 500ms;

std::map<std::string, std::string> storeEnv(const RedisServer& redis) {
  return {{"MULTISOAP_SESSION_STORE", redis.address()},
          {"MULTISOAP_SESSION_STORE_PASSWORD_FILE", redis.passwordFile().string()},
          {"MULTISOAP_SESSION_STORE_TIMEOUT_MS", std::to_string(kStoreCallBound.count())}};
}

// The test's own look into the store.
class StoreView {
 public:
  explicit StoreView(const RedisServer& redis)
      : connection_(redis::parseStoreAddress(redis.address()), "test-password-42", 2000ms, "test store") {}

  std::vector<std::string> sessionKeys() {
    std::vector<std::string> keys;
    redis::RedisReply reply = connection_.command({"KEYS", "multisoap:session:*"});
    for (std::size_t i = 0; i < reply->elements; ++i) keys.emplace_back(reply->element[i]->str, reply->element[i]->len);
    return keys;
  }
  // Every key and every value held, as one text.
  std::string dump() {
    std::string all;
    redis::RedisReply keys = connection_.command({"KEYS", "*"});
    for (std::size_t i = 0; i < keys->elements; ++i) {
      const std::string key(keys->element[i]->str, keys->element[i]->len);
      all += key + "\n";
      redis::RedisReply type = connection_.command({"TYPE", key});
      if (std::string(type->str) != "hash") continue;
      redis::RedisReply fields = connection_.command({"HGETALL", key});
      for (std::size_t f = 0; f < fields->elements; ++f) all += std::string(fields->element[f]->str, fields->element[f]->len) + "\n";
    }
    return all;
  }
  std::string state(const std::string& key) {
    redis::RedisReply reply = connection_.command({"HGET", key, "state"});
    return reply->type == REDIS_REPLY_STRING ? std::string(reply->str, reply->len) : "";
  }
  void setState(const std::string& key, const std::string& state) { connection_.command({"HSET", key, "state", state}); }
  void remove(const std::string& key) { connection_.command({"DEL", key}); }
  // As a restarted store has them: none of the scripts the hosts loaded.
  void forgetScripts() { connection_.command({"SCRIPT", "FLUSH"}); }
  // How often the store has run a command ("eval", "evalsha"), from INFO commandstats.
  long long calls(const std::string& command) {
    redis::RedisReply reply = connection_.command({"INFO", "commandstats"});
    const std::string info(reply->str, reply->len);
    const std::string field = "cmdstat_" + command + ":calls=";
    const std::size_t at = info.find(field);
    return at == std::string::npos ? 0 : std::stoll(info.substr(at + field.size()));
  }
  // Every other client's commands wait this long from now, as on a store that stalls.
  void pauseOthers(std::chrono::milliseconds pause) {
    connection_.command({"CLIENT", "PAUSE", std::to_string(pause.count()), "ALL"});
  }
  // The whole store stalls for this long (returns after it), as one stuck in a slow fsync: a command
  // that arrives meanwhile runs afterwards, even when its client has given up on it.
  void stall(std::chrono::milliseconds pause) {
    connection_.command({"DEBUG", "SLEEP", std::to_string(pause.count() / 1000.0)});
  }

 private:
  redis::RedisConnection connection_;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Waits until the host's metrics say that its session store answers.
void waitForStoreUp(const ExtensionHost& host) {
  Browser operatorView;
  for (int i = 0; i < 1200; ++i) {
    if (operatorView.get(host.baseUrl() + "/metrics").body.find("multisoap_session_store_up 1") != std::string::npos) return;
    std::this_thread::sleep_for(25ms);
  }
  ADD_FAILURE() << "the session store did not come back for " << host.baseUrl();
}

// A user that presses SetValue in turn in each section with a text of its own, and checks every answer:
// the page, no alert, the next page number, and all three boxes as they were sent.
class PressingUser {
 public:
  PressingUser(const Balancer& balancer, int number) : balancer_(balancer), name_("user " + std::to_string(number)) {}

  bool start() {
    const HttpResponse response = browser_.get(balancer_.url("start"));
    page_ = pageNumberOf(response.body).value_or(0);
    EXPECT_NE(page_, 0u) << name_ << ": " << response.status << response.error << response.body;
    return page_ != 0;
  }

  // One press; returns false, with the reason in failure, for any answer but the right page.
  bool press(std::string& failure) {
    const int section = static_cast<int>(presses_ % 3);
    edits_[static_cast<std::size_t>(section)] = name_ + " press " + std::to_string(presses_) + " <&>";
    ++presses_;
    const Submission submission("WebButton" + std::to_string(section * 2 + 2), page_, edits_[0], edits_[1], edits_[2]);
    const HttpResponse response = browser_.post(balancer_.url("EXEC"), submission.fields());
    const std::optional<std::uint64_t> next = pageNumberOf(response.body);
    if (response.status != 200 || !next) {
      failure = name_ + ": status " + std::to_string(response.status) + " " + response.error + response.body.substr(0, 300);
      return false;
    }
    const std::uint64_t sent = page_;
    page_ = *next;
    if (const auto alert = alertOf(response.body); alert && !alert->empty()) {
      failure = name_ + ": alert " + *alert;
      return false;
    }
    if (*next != sent + 1) {
      failure = name_ + ": page " + std::to_string(*next) + " after " + std::to_string(sent);
      return false;
    }
    for (int k = 0; k < 3; ++k) {
      const std::string shown = editTextOf(response.body, "WebEdit" + std::to_string(k + 1)).value_or("?");
      if (shown != edits_[static_cast<std::size_t>(k)]) {
        failure = name_ + ": box " + std::to_string(k + 1) + " shows '" + shown + "'";
        return false;
      }
    }
    return true;
  }

 private:
  const Balancer& balancer_;
  std::string name_;
  Browser browser_;
  std::uint64_t page_ = 0;
  std::size_t presses_ = 0;
  std::array<std::string, 3> edits_{};
};

// Users pressing without pause on threads of their own while the test does something to the site.
class PressingCrowd {
 public:
  PressingCrowd(const Balancer& balancer, int users) {
    for (int u = 0; u < users; ++u) users_.push_back(std::make_unique<PressingUser>(balancer, u));
    for (auto& user : users_) EXPECT_TRUE(user->start());
    failures_.resize(users_.size());
    for (std::size_t u = 0; u < users_.size(); ++u) {
      threads_.emplace_back([this, u] {
        while (!stop_) {
          std::string failure;
          if (!users_[u]->press(failure)) {
            failures_[u].push_back("at " + std::to_string(elapsed().count()) + " ms, " + failure);
            // A user who meets an error looks before pressing again: one failure must not become a
            // storm of connections that hides what went wrong.
            std::this_thread::sleep_for(50ms);
          }
          ++presses_;
        }
      });
    }
  }
  ~PressingCrowd() { stop(); }

  // Waits until every user has pressed a few more times.
  void pressAWhile() {
    const std::size_t until = presses_ + users_.size() * 5;
    while (presses_ < until) std::this_thread::sleep_for(10ms);
  }
  void stop() {
    stop_ = true;
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  // Each user's failed presses, in order.
  const std::vector<std::vector<std::string>>& failures() const { return failures_; }
  std::size_t presses() const { return presses_; }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began_);
  }

 private:
  std::vector<std::unique_ptr<PressingUser>> users_;
  std::vector<std::vector<std::string>> failures_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> presses_{0};
  const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

TEST(SessionStore, AfterAKilledHostItsUsersGoOnElsewhere) {
  RedisServer redis;
  DemoService demo;
  Balancer balancer(demo.hostAndPort(), 3, {}, storeEnv(redis));
  PressingCrowd crowd(balancer, 30);
  crowd.pressAWhile();
  balancer.host(0).process().stop(SIGKILL);
  crowd.pressAWhile();
  crowd.pressAWhile();
  crowd.stop();
  // The press in flight when the host died may fail (haproxy answers 502, also for a request it had
  // sent on a kept connection to the dead host before it saw the host go); the press after it may meet
  // the resync alert, when the host had written that press before it died. Never a lost session.
  for (const auto& failures : crowd.failures()) {
    std::size_t gateway = 0;
    while (gateway < failures.size() && failures[gateway].find("status 502") != std::string::npos) ++gateway;
    const bool resync = gateway < failures.size() && failures[gateway].find("alert You have attempted") != std::string::npos;
    if (gateway > 3 || gateway + (resync ? 1 : 0) != failures.size()) {
      for (const std::string& failure : failures) ADD_FAILURE() << failure;
    }
  }
  balancer.host(0).restart();
}

// Each host in turn stopped with SIGTERM and started again under load, as an upgrade goes: every
// press succeeds, on the host that drains while its grace lasts and on another one afterwards.
TEST(SessionStore, ARollingRestartCostsNoPress) {
  RedisServer redis;
  DemoService demo;
  // The grace an operator gives a rolling restart: long enough for haproxy's check to see the drain.
  Balancer balancer(demo.hostAndPort(), 3, {"--drain-grace", "1"}, storeEnv(redis));
  PressingCrowd crowd(balancer, 30);
  crowd.pressAWhile();
  std::string timeline;  // when each host went and came, to read the failures' times against
  for (std::size_t h = 0; h < balancer.hostCount(); ++h) {
    SCOPED_TRACE(balancer.hostName(h));
    timeline += balancer.hostName(h) + ": SIGTERM at " + std::to_string(crowd.elapsed().count()) + " ms, ";
    EXPECT_EQ(balancer.host(h).stop(), 0);
    timeline += "started again at " + std::to_string(crowd.elapsed().count()) + " ms; ";
    balancer.host(h).restart();
    EXPECT_TRUE(balancer.waitUntilServing(h));
    crowd.pressAWhile();
  }
  crowd.stop();
  std::size_t failed = 0;
  for (const auto& failures : crowd.failures()) {
    failed += failures.size();
    for (std::size_t f = 0; f < failures.size() && f < 3; ++f) ADD_FAILURE() << failures[f];
  }
  EXPECT_EQ(failed, 0u) << "of " << crowd.presses() << " presses; " << timeline;
}

// Two hosts straight, without the balancer, as a user who reaches both at once would. A host whose
// first store call was slow serves from memory for a while: each test begins with both on the store.
struct TwoHosts {
  explicit TwoHosts(const RedisServer& redis)
      : a(hostOptions(demo.hostAndPort(), storeEnv(redis))), b(hostOptions(demo.hostAndPort(), storeEnv(redis))) {
    waitForStoreUp(a);
    waitForStoreUp(b);
  }
  DemoService demo;
  ExtensionHost a;
  ExtensionHost b;
};

TEST(SessionStore, TwoHostsNeverRunOneSessionsHandlerAtOnce) {
  RedisServer redis;
  TwoHosts hosts(redis);
  Browser browser;
  std::uint64_t page = startSession(browser, hosts.a);
  ASSERT_NE(page, 0u);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Submission press("WebButton2", page, "round " + std::to_string(round));
    std::array<HttpResponse, 2> answers;
    std::array<Browser, 2> twins;
    for (Browser& twin : twins) twin.cookies = browser.cookies;
    std::thread toB([&] { answers[1] = submit(twins[1], hosts.b, press); });
    answers[0] = submit(twins[0], hosts.a, press);
    toB.join();
    // One page number, one handler run at most: whichever host took the press, the other refused it.
    int ran = 0;
    for (const HttpResponse& answer : answers) {
      if (answer.status == 200 && pageNumberOf(answer.body) == page + 1 && alertOf(answer.body).value_or("").empty()) {
        ++ran;
      } else {
        expectErrorPage(answer, 500, kSessionNotFound);
      }
    }
    EXPECT_EQ(ran, 1);
    ++page;
  }
  // The host that held the session stops: the other takes it, with its page number and its texts.
  hosts.a.stop();
  const HttpResponse outdated = submit(browser, hosts.b, Submission("WebButton2", page - 1, "old"));
  ASSERT_EQ(outdated.status, 200) << outdated.body;
  EXPECT_EQ(pageNumberOf(outdated.body), page);
  EXPECT_NE(alertOf(outdated.body).value_or("").find("You have attempted to post or refresh data"), std::string::npos);
  EXPECT_EQ(editTextOf(outdated.body, "WebEdit1"), "round 3") << "the stored text, not the outdated page's";
  hosts.a.restart();
}

TEST(SessionStore, AStoreThatStopsCostsNoPressAndIsUsedAgainOnceBack) {
  RedisServer redis;
  TwoHosts hosts(redis);
  Browser browser;
  std::uint64_t page = startSession(browser, hosts.a);
  ASSERT_NE(page, 0u);
  auto pressOn = [&](ExtensionHost& host, const std::string& text) {
    SCOPED_TRACE(text);
    const HttpResponse answer = submit(browser, host, Submission("WebButton2", page, text));
    EXPECT_EQ(answer.status, 200) << answer.error << answer.body;
    EXPECT_EQ(alertOf(answer.body).value_or(""), "");
    page = pageNumberOf(answer.body).value_or(page);
  };
  pressOn(hosts.a, "before");
  redis.kill();
  for (int i = 0; i < 20; ++i) pressOn(hosts.a, "without the store " + std::to_string(i));
  redis.start();
  // Once the store answers again, the next change reaches it: press until it holds the page number.
  waitForStoreUp(hosts.a);
  StoreView store(redis);
  const auto keys = store.sessionKeys();
  ASSERT_EQ(keys.size(), 1u);
  std::string last;
  for (int i = 0; i < 1000 && store.state(keys[0]).find("\"pageNumber\":" + std::to_string(page)) == std::string::npos; ++i) {
    last = "with the store again " + std::to_string(i);
    pressOn(hosts.a, last);
    std::this_thread::sleep_for(10ms);
  }
  hosts.a.stop();
  waitForStoreUp(hosts.b);
  pressOn(hosts.b, "on the other host");
  hosts.a.restart();
}

// A press with text that must come back on the next page, without an alert.
void pressAndCheck(Browser& browser, ExtensionHost& host, std::uint64_t& page, const std::string& text) {
  SCOPED_TRACE(text);
  const HttpResponse answer = submit(browser, host, Submission("WebButton2", page, text));
  EXPECT_EQ(answer.status, 200) << answer.error << answer.body;
  EXPECT_EQ(alertOf(answer.body).value_or(""), "");
  EXPECT_EQ(pageNumberOf(answer.body), page + 1);
  EXPECT_EQ(editTextOf(answer.body, "WebEdit1"), text);
  page = pageNumberOf(answer.body).value_or(page);
}

// A change the store missed while it was away is written when the host stops, so that the host that
// takes the session over goes on from the last page, not from the one stored before. A stopping host
// waits longer than a press would for those last writes: a store that stalls then (a fsync on a busy
// disk) still gets them, and the heartbeat's end, so the other host goes on at once.
TEST(SessionStore, AStoppingHostWritesWhatTheStoreMissedEvenIfTheStoreStalls) {
  // Longer than a press's bound, within a leaving host's (1 s).
  static_assert(kStoreCallBound + 250ms < SessionStore::kLeavingCallTimeout);
  for (const auto stall : {0ms, kStoreCallBound + 250ms}) {
    SCOPED_TRACE("the store stalls " + std::to_string(stall.count()) + " ms at the stop");
    RedisServer redis;
    TwoHosts hosts(redis);
    Browser browser;
    std::uint64_t page = startSession(browser, hosts.a);
    ASSERT_NE(page, 0u);
    auto pressOn = [&](ExtensionHost& host, const std::string& text) { pressAndCheck(browser, host, page, text); };
    pressOn(hosts.a, "stored");
    redis.kill();
    pressOn(hosts.a, "while the store is away");
    redis.start();
    waitForStoreUp(hosts.a);
    if (stall > 0ms) StoreView(redis).pauseOthers(stall);
    EXPECT_EQ(hosts.a.stop(), 0);
    waitForStoreUp(hosts.b);
    const auto began = std::chrono::steady_clock::now();
    pressOn(hosts.b, "on the other host");
    EXPECT_LT(std::chrono::steady_clock::now() - began, SessionStore::kHeartbeatLife) << "waited for a heartbeat left behind";
    hosts.a.restart();
  }
}

// Presses call the store's scripts by their SHA1, and send a script's text only to a store that
// does not hold it: a new one, or one that has lost it (a restart, SCRIPT FLUSH). Nothing fails for it.
TEST(SessionStore, ScriptsGoByTheirShaAndAStoreThatLostThemGetsThemAgain) {
  RedisServer redis;
  TwoHosts hosts(redis);
  Browser browser;
  std::uint64_t page = startSession(browser, hosts.a);
  ASSERT_NE(page, 0u);
  StoreView store(redis);
  for (int i = 0; i < 20; ++i) pressAndCheck(browser, hosts.a, page, "press " + std::to_string(i));
  const long long texts = store.calls("eval");
  EXPECT_GE(store.calls("evalsha"), 20);
  EXPECT_LE(texts, 2) << "the write's text once, the start's maybe";
  store.forgetScripts();
  for (int i = 0; i < 20; ++i) pressAndCheck(browser, hosts.a, page, "after the flush " + std::to_string(i));
  EXPECT_EQ(store.calls("eval"), texts + 1);
  const auto keys = store.sessionKeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_NE(store.state(keys[0]).find("after the flush 19"), std::string::npos);
  Browser operatorView;
  EXPECT_NE(operatorView.get(hosts.a.baseUrl() + "/metrics").body.find("multisoap_session_store_failures_total 0"),
            std::string::npos);
}

// A write the host gave up on (past its time-out) may land in the store all the same: the session
// stays the host's, its next writes go through, and the store ends with the last page.
TEST(SessionStore, AWriteThatTimedOutButLandedLeavesTheSessionWithItsHost) {
  RedisServer redis;
  TwoHosts hosts(redis);
  Browser browser;
  std::uint64_t page = startSession(browser, hosts.a);
  ASSERT_NE(page, 0u);
  auto pressOn = [&](ExtensionHost& host, const std::string& text) { pressAndCheck(browser, host, page, text); };
  pressOn(hosts.a, "before");
  StoreView store(redis);
  const auto keys = store.sessionKeys();
  ASSERT_EQ(keys.size(), 1u);
  // The press's write must be sent within the stall. On a slow machine a heartbeat's call can time
  // out first; the host then leaves the store alone for a moment and the press is not written: the
  // stall and the press are tried again.
  bool landed = false;
  for (int attempt = 1; attempt <= 3 && !landed; ++attempt) {
    if (attempt > 1) {
      std::this_thread::sleep_for(SessionStore::kRetryAfter + 200ms);
      waitForStoreUp(hosts.a);
    }
    const std::string text = "written late " + std::to_string(attempt);
    std::thread stalling([&] {
      StoreView staller(redis);
      staller.stall(3 * kStoreCallBound);  // well past the bound of a call
    });
    std::this_thread::sleep_for(100ms);  // the stall has begun
    pressOn(hosts.a, text);
    stalling.join();
    // Once the stall is over, the store runs the write it kept waiting.
    for (int i = 0; i < 200 && !landed; ++i) {
      landed = store.state(keys[0]).find(text) != std::string::npos;
      if (!landed) std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_TRUE(landed) << "the write landed";
  // Past the pause the host takes after a failed call, so that the next press is written.
  std::this_thread::sleep_for(SessionStore::kRetryAfter + 200ms);
  waitForStoreUp(hosts.a);
  pressOn(hosts.a, "after");
  pressOn(hosts.a, "and again");
  Browser operatorView;
  const std::string metrics = operatorView.get(hosts.a.baseUrl() + "/metrics").body;
  EXPECT_EQ(metrics.find("multisoap_session_store_failures_total 0"), std::string::npos) << "the write timed out";
  EXPECT_NE(metrics.find("multisoap_session_store_stale_dropped_total 0"), std::string::npos) << metrics;
  // Its writes reach the store again (a slow moment of the machine may skip one: press on until then).
  for (int i = 0; i < 100 && store.state(keys[0]).find("\"pageNumber\":" + std::to_string(page)) == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    pressOn(hosts.a, "pressed on " + std::to_string(i));
  }
  EXPECT_NE(store.state(keys[0]).find("\"pageNumber\":" + std::to_string(page)), std::string::npos)
      << store.state(keys[0]);
}

TEST(SessionStore, TheStoreHoldsNoUsableSessionKey) {
  RedisServer redis;
  TwoHosts hosts(redis);
  Browser browser;
  const std::uint64_t page = startSession(browser, hosts.a);
  EXPECT_EQ(submit(browser, hosts.a, Submission("WebButton2", page, "text")).status, 200);
  const std::string cookie = browser.cookies["MSSESSION"];
  ASSERT_GT(cookie.size(), 32u);
  StoreView store(redis);
  EXPECT_EQ(store.sessionKeys().size(), 1u) << "the session is stored";
  const std::string dump = store.dump();
  EXPECT_EQ(dump.find(cookie.substr(0, 32)), std::string::npos) << dump;
  EXPECT_EQ(dump.find(cookie.substr(0, 16)), std::string::npos) << dump;
}

TEST(SessionStore, AStoredSessionEditedByHandIsCheckedAsAnyOther) {
  struct Case {
    const char* what;
    std::string from, to, message;
  };
  const Case cases[] = {
      {"another address", "\"address\":\"127.0.0.1\"", "\"address\":\"10.9.9.9\"", kIpMismatch},
      {"another browser", "\"browser\":\"brNetscape7\"", "\"browser\":\"brOpera\"", kBrowserMismatch},
  };
  RedisServer redis;
  TwoHosts hosts(redis);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Browser browser(Browser::kChromium);
    const std::uint64_t page = startSession(browser, hosts.a);
    StoreView store(redis);
    const auto keys = store.sessionKeys();
    ASSERT_EQ(keys.size(), 1u);
    store.setState(keys[0], replaced(store.state(keys[0]), c.from, c.to));
    hosts.a.restart();  // the session now lives in the store alone
    expectErrorPage(submit(browser, hosts.b, Submission("WebButton2", page, "x")), 500, c.message);
    store.remove(keys[0]);
  }
}

TEST(SessionStore, AWrongPasswordIsAClearStartUpError) {
  RedisServer redis;
  TempDir dir;
  const auto wrong = dir.path() / "password";
  std::ofstream(wrong) << "not-the-password\n";
  ExtensionHost host(hostOptions("127.0.0.1:1", {{"MULTISOAP_SESSION_STORE", redis.address()},
                                                 {"MULTISOAP_SESSION_STORE_PASSWORD_FILE", wrong.string()}}));
  Browser browser;
  const HttpResponse health = browser.get(host.baseUrl() + "/healthz");
  EXPECT_EQ(health.status, 503);
  EXPECT_NE(health.body.find("The session store cannot be used: the session store at " + redis.address() +
                             " refused the password"),
            std::string::npos)
      << health.body;
  EXPECT_EQ(health.body.find("not-the-password"), std::string::npos);
  host.stop();
  EXPECT_EQ(host.process().output().find("not-the-password"), std::string::npos);
}

}  // namespace
}  // namespace multisoap::test
