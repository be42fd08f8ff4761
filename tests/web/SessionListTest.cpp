/*
 * Tests SessionList, which starts sessions, hands them out as leases and collects them when they
 * time out. A lease marks its session as in use; when it ends, the session goes back to the idle
 * ones with a fresh last-access time, and idle sessions are what expiry and connection closing
 * work on. Most tests move a fake clock and call the passes themselves, with the background
 * intervals set to an hour. Recording pages and data objects write to a shared log, which shows
 * what was destroyed and in what order. The threaded tests cover concurrent starts, rebinding
 * under load and destruction while a request is running.
 */
#include "extension/web/SessionList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "extension/web/HostErrors.h"
#include "extension/web/SessionKey.h"
#include "app/uUserSessionClient1.h"
#include "tests/web/SessionFixtures.h"
#include "tests/support/TestServers.h"

namespace multisoap {
namespace {

using namespace std::chrono_literals;
using test::DestructionLog;
using test::FakeClock;
using test::RecordingPage;
using test::RecordingUserSession;

// One text for several refusals: no key, an unknown or timed-out session, a wrong creation time,
// and a session that is in use.
const std::string kNotFound = "Session not found. Session may have expired.";
// The two clients differ in address alone, so a refusal of one with the other's key comes from the
// address check.
const ClientInfo kAlice{"127.0.0.1", TBrowserType::brIE};
const ClientInfo kBob{"127.0.0.2", TBrowserType::brIE};

// Runs action and returns the EHostError it throws (fails the test when it throws none).
EHostError refusalOf(const std::function<void()>& action) {
  // Only EHostError is caught; any other exception passes on to the caller.
  try {
    action();
  } catch (const EHostError& error) {
    return error;
  }
  ADD_FAILURE() << "no refusal";
  // Reached after the failure has been recorded; the empty error merely gives the caller something
  // to compare.
  return EHostError("", 0);
}

// Polls for about 10 seconds of real time (1,000 waits of 10 ms) and then looks once more. For
// conditions that another thread brings about; moving the fake clock does not shorten the wait.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Tests hold their list in a local variable, so it is destroyed before these members. That order
// matters: sessions write to log_ as they die, and the list uses the clock and the cache folder.
class SessionListTest : public ::testing::Test {
 protected:
  // Background passes far apart, so only the test's own calls run them.
  static SessionListSettings quiet() {
    SessionListSettings settings;
    settings.expiryInterval = 1h;
    settings.cacheCleanInterval = 1h;
    return settings;
  }

  // Each session's data object and page are named after its client address.
  std::unique_ptr<SessionList> makeList(SessionListSettings settings = quiet()) {
    // For each start the list calls the session handler first and the page factory second, and
    // starting_ carries the client address from one to the other. This works because starts do not
    // overlap; otherwise a page could get another client's name.
    return std::make_unique<SessionList>(
        settings, clock_, cache_.path(),
        [this](TWebSession& session, std::unique_ptr<TAppForm>&) {
          session.setData(std::make_unique<RecordingUserSession>(log_, session.clientAddress()));
          starting_ = session.clientAddress();
        },
        [this] {
          ++pagesMade_;
          return std::make_unique<RecordingPage>(log_, starting_);
        });
  }

  // Starts a session and ends the start request; returns the key.
  static std::string startIdle(SessionList& list, const ClientInfo& client) { return list.start(client).key(); }

  FakeClock clock_;
  test::TempDir cache_;
  DestructionLog log_;
  std::string starting_;  // set under the list lock by OnNewSession
  int pagesMade_ = 0;
};

TEST_F(SessionListTest, StartRecordsTheClientAndFillsTheSession) {
  auto list = makeList();
  // A key holds milliseconds, so the start time is cut to the same precision before it is
  // compared.
  const auto started = std::chrono::time_point_cast<std::chrono::milliseconds>(clock_.now());
  {
    SessionLease lease = list->start(kAlice);
    TWebSession& session = lease.session();
    EXPECT_EQ(session.clientAddress(), "127.0.0.1");
    EXPECT_EQ(session.browserType(), TBrowserType::brIE);
    EXPECT_EQ(session.timeout(), 10min);
    EXPECT_EQ(session.created(), started);
    EXPECT_EQ(session.lastAccess(), started);
    EXPECT_NE(dynamic_cast<RecordingUserSession*>(session.data()), nullptr);
    EXPECT_NE(dynamic_cast<RecordingPage*>(session.page()), nullptr);
    // The cache subfolder is made on first use only.
    EXPECT_FALSE(std::filesystem::exists(cache_.path() / session.id()));
    // The call itself makes the folder, which is why its absence has to be checked before it.
    EXPECT_EQ(session.cacheSubfolder(), cache_.path() / session.id());
    EXPECT_TRUE(std::filesystem::is_directory(cache_.path() / session.id()));

    const SessionKey::Parsed key = SessionKey::parse(lease.key());
    EXPECT_TRUE(key.wellFormed);
    EXPECT_EQ(key.id, session.id());
    EXPECT_EQ(key.created, session.created());
    EXPECT_EQ(list->liveCount(), 1u);
    EXPECT_EQ(list->idleCount(), 0u);  // still starting
  }
  // The lease ended with the block, which turned the session from starting to idle.
  EXPECT_EQ(list->idleCount(), 1u);
}

TEST_F(SessionListTest, RefusedBindingsLeaveTheSessionAsItWas) {
  auto list = makeList();
  const std::string key = startIdle(*list, kAlice);
  const auto putBack = clock_.now();
  const SessionKey::Parsed parsed = SessionKey::parse(key);
  const auto started = parsed.created;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count();
  // Moves on from the put-back time, so that a refusal that touched the session would show in its
  // last access.
  clock_.advance(1min);

  struct Case {
    std::string name;
    std::string key;
    ClientInfo client;
    std::string message;
    int status;
  };
  // The rows also fix the order of the checks. A key with "-soon" as its creation time gives "not
  // found" to Alice but the address message to Bob, so the address is compared before the creation
  // time is judged. For a malformed key the message repeats just the part before the dash, or the
  // whole text when there is none.
  const Case cases[] = {
      {"no key", "", kAlice, kNotFound, 500},
      {"malformed key", "nonsense", kAlice, "Resource nonsense not found.", 500},
      {"malformed key shows its identifying part", "<b>-1", kAlice, "Resource <b> not found.", 500},
      {"unknown session", SessionKey::generate(started).toString(), kAlice, kNotFound, 500},
      {"other creation time", parsed.id + "-" + std::to_string(ms + 1), kAlice, kNotFound, 500},
      // Only the identifying part decides between the two messages.
      {"unreadable creation time", parsed.id + "-soon", kAlice, kNotFound, 500},
      {"no creation time", parsed.id, kAlice, kNotFound, 500},
      {"unreadable creation time from another address", parsed.id + "-soon", kBob,
       "Security Exception: The IP you are using is different than the one that is assigned to the specified "
       "session.", 500},
      {"other client address", key, kBob, "Security Exception: The IP you are using is different than the one that "
                                          "is assigned to the specified session.", 500},
      {"other browser", key, {"127.0.0.1", TBrowserType::brOpera},
       "Security Exception: The browser you are using is different than the one that is assigned to the specified "
       "session.", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EHostError refusal = refusalOf([&] { list->bind(c.key, c.client); });
    EXPECT_EQ(refusal.message(), c.message);
    EXPECT_EQ(refusal.status(), c.status);
    // Still idle after each refusal: a session left marked as in use would be refused to its own
    // client from then on.
    EXPECT_EQ(list->idleCount(), 1u);
  }

  SessionLease lease = list->bind(key, kAlice);
  EXPECT_EQ(lease.session().lastAccess(), putBack);  // no refusal touched it
  EXPECT_EQ(lease.key(), key);
}

TEST_F(SessionListTest, AddressCheckFollowsRestrictIPs) {
  SessionListSettings settings = quiet();
  // Same key, other address, as in the refused case above; the setting alone makes the difference.
  settings.restrictIPs = false;
  auto list = makeList(settings);
  const std::string key = startIdle(*list, kAlice);
  EXPECT_NO_THROW(list->bind(key, kBob));
}

TEST_F(SessionListTest, BusySessionIsRefusedAtOnceAndCarriesOn) {
  auto list = makeList();
  {
    // A session counts as in use from its start until the start request's lease ends, so even its
    // own client cannot bind it yet.
    SessionLease starting = list->start(kAlice);
    const std::string key = starting.key();
    EXPECT_EQ(refusalOf([&] { list->bind(key, kAlice); }).message(), kNotFound);
  }
  const std::string key = startIdle(*list, kAlice);
  {
    SessionLease first = list->bind(key, kAlice);
    // From another thread, as a second request would come: refused, not queued behind the first.
    std::string message;
    std::thread second([&] { message = refusalOf([&] { list->bind(key, kAlice); }).message(); });
    // Joining before message is read keeps the two threads from touching it at once, and the join
    // returns only because bind refuses instead of waiting.
    second.join();
    EXPECT_EQ(message, kNotFound);
    // The session from the first block is still alive and is the idle one counted next.
    EXPECT_EQ(list->liveCount(), 2u);
    EXPECT_EQ(list->idleCount(), 1u);  // the first request still has it
  }
  EXPECT_NO_THROW(list->bind(key, kAlice));
}

TEST_F(SessionListTest, PuttingBackSetsLastAccessToNow) {
  auto list = makeList();
  const std::string key = startIdle(*list, kAlice);
  clock_.advance(3min);
  const auto bound = clock_.now();
  {
    SessionLease lease = list->bind(key, kAlice);
    clock_.advance(2min);  // the request takes its time
    // Binding leaves last access alone: it still shows the start, 3 minutes before the bind. The
    // end of the lease is what renews it.
    EXPECT_LT(lease.session().lastAccess(), bound);
  }
  SessionLease again = list->bind(key, kAlice);
  EXPECT_EQ(again.session().lastAccess(), bound + 2min);
}

TEST_F(SessionListTest, IdleSessionsExpireAtTheirTimeoutAndNeverInUse) {
  auto list = makeList();
  startIdle(*list, kAlice);
  clock_.advance(5min);
  const std::string bob = startIdle(*list, kBob);

  // Alice started at minute 0 and Bob at minute 5. One millisecond before minute 10 nobody is due;
  // at minute 10 Alice has been idle for her full timeout and Bob for 5 minutes.
  clock_.advance(5min - 1ms);
  EXPECT_EQ(list->expireIdle(), 0u);
  clock_.advance(1ms);  // alice idle for exactly her timeout
  EXPECT_EQ(list->expireIdle(), 1u);
  EXPECT_EQ(log_.entries(), (std::vector<std::string>{"data 127.0.0.1", "page 127.0.0.1"}));
  EXPECT_EQ(list->liveCount(), 1u);

  {
    SessionLease inUse = list->bind(bob, kBob);
    // Far beyond the timeout, yet a session in use is not collected.
    clock_.advance(1h);
    EXPECT_EQ(list->expireIdle(), 0u);
    EXPECT_EQ(list->liveCount(), 1u);
  }
  EXPECT_EQ(list->expireIdle(), 0u);  // the request's end renewed it
  // Counted from the end of the lease, so Bob is now exactly at his timeout.
  clock_.advance(10min);
  // Timed out but not yet collected: already refused.
  EXPECT_EQ(refusalOf([&] { list->bind(bob, kBob); }).message(), kNotFound);
  EXPECT_EQ(list->expireIdle(), 1u);
  EXPECT_EQ(list->liveCount(), 0u);
}

TEST_F(SessionListTest, DestructionFreesTheDataSlotBeforeThePageAndRemovesTheCacheSubfolder) {
  auto list = makeList();
  std::filesystem::path subfolder;
  {
    SessionLease lease = list->start(kAlice);
    subfolder = lease.session().cacheSubfolder();
  }
  // Written after the lease has ended, so the folder is not empty when expiry has to remove it.
  std::ofstream(subfolder / "scratch") << "x";
  clock_.advance(10min);
  ASSERT_EQ(list->expireIdle(), 1u);
  EXPECT_EQ(log_.entries(), (std::vector<std::string>{"data 127.0.0.1", "page 127.0.0.1"}));
  EXPECT_FALSE(std::filesystem::exists(subfolder));
}

TEST_F(SessionListTest, StartsPastEitherLimitAreRefusedAndAnEndedSessionFreesItsPlaceAtOnce) {
  SessionListSettings settings = quiet();
  // Low limits that can be reached separately: two sessions for one client, four for all clients
  // together.
  settings.maxSessions = 4;
  settings.maxSessionsPerClient = 2;
  auto list = makeList(settings);
  const ClientInfo carol{"127.0.0.3", TBrowserType::brIE};
  const ClientInfo dave{"127.0.0.4", TBrowserType::brIE};
  startIdle(*list, kAlice);
  // The minute between Alice's starts lets her first session expire on its own later.
  clock_.advance(1min);
  const std::string aliceSecond = startIdle(*list, kAlice);
  const auto expectRefused = [&](const ClientInfo& client) {
    const EHostError refusal = refusalOf([&] { list->start(client); });
    EXPECT_EQ(refusal.message(), "Too many sessions. Please try again later.");
    EXPECT_EQ(refusal.status(), 503);
    EXPECT_EQ(refusal.retryAfter(), 60s);
  };
  {
    SCOPED_TRACE("per client");
    expectRefused(kAlice);
    EXPECT_EQ(list->liveCount(), 2u);
    // Two pages for two sessions: the refusal came before a page was made.
    EXPECT_EQ(pagesMade_, 2);
    list->bind(aliceSecond, kAlice);  // her sessions are untouched
  }
  startIdle(*list, kBob);
  startIdle(*list, carol);
  {
    SCOPED_TRACE("in all");
    // Dave has no session yet, so it is the total of four that refuses him.
    expectRefused(dave);
    EXPECT_EQ(list->liveCount(), 4u);
  }
  // Alice's first session ends: its place is free for her and for anyone.
  clock_.advance(9min);
  // At minute 10 Alice's first session has been idle for 10 minutes and the other three, last used
  // at minute 1, for 9.
  ASSERT_EQ(list->expireIdle(), 1u);
  startIdle(*list, kAlice);
  expectRefused(kAlice);
  clock_.advance(10min);
  // Another 10 minutes bring all four to their timeout, the one started last exactly so.
  ASSERT_EQ(list->expireIdle(), 4u);
  startIdle(*list, dave);
}

TEST_F(SessionListTest, IdleSessionsLoseTheirServiceConnectionsAfterTheIdleTimeAndBusyOnesKeepThem) {
  auto list = makeList();
  const auto startConnected = [&](const ClientInfo& client) {
    SessionLease lease = list->start(client);
    // Marks the page as holding a connection; a page that was never called has nothing to detach.
    dynamic_cast<RecordingPage&>(*lease.session().page()).call();
    return lease.key();
  };
  startConnected(kAlice);
  // Optional, so that Bob's lease can outlive the block and be ended at a chosen point.
  std::optional<SessionLease> busy;
  {
    const std::string bob = startConnected(kBob);
    busy.emplace(list->bind(bob, kBob));
  }

  clock_.advance(14s);
  // The limit is 15 seconds and includes the last one: nothing closes at 14, and Alice's
  // connection closes at 15. Bob's is just as old but stays, because his session is in use.
  EXPECT_EQ(list->closeIdleServiceConnections(), 0u);
  clock_.advance(1s);
  EXPECT_EQ(list->closeIdleServiceConnections(), 1u);
  EXPECT_EQ(log_.entries(), (std::vector<std::string>{"connection 127.0.0.1"}));
  EXPECT_EQ(list->closeIdleServiceConnections(), 0u);  // nothing left to close

  // Bob's request ends an hour later; his connection goes 15 s after that, not before.
  clock_.advance(1h - 15s);
  EXPECT_EQ(list->closeIdleServiceConnections(), 0u);
  // Ending the lease starts Bob's 15 seconds afresh, although his connection has been open for an
  // hour.
  busy.reset();
  clock_.advance(15s);
  EXPECT_EQ(list->closeIdleServiceConnections(), 1u);
  EXPECT_EQ(log_.entries().back(), "connection 127.0.0.2");
  EXPECT_EQ(list->liveCount(), 2u);  // the sessions themselves live on
}

TEST_F(SessionListTest, UnservedBrowsersGetDeviceNotSupportedAndTheirSessionLivesUntilExpiry) {
  // Builds its own list because it needs real TUserSession objects, whose live count can be
  // followed. The page factory counts its calls, and none is expected.
  SessionList list(quiet(), clock_, cache_.path(),
                   [](TWebSession& session, std::unique_ptr<TAppForm>&) {
                     session.setData(std::make_unique<TUserSession>());
                   },
                   [this] {
                     ++pagesMade_;
                     return std::make_unique<RecordingPage>(log_, "unexpected");
                   });
  const TBrowserType unserved[] = {TBrowserType::brIE4, TBrowserType::brNetscape6, TBrowserType::brNetscape4,
                                   TBrowserType::brOther, TBrowserType::brWAP};
  const long before = TUserSession::liveCount();
  for (TBrowserType type : unserved) {
    SCOPED_TRACE(browserTypeName(type));
    const EHostError refusal = refusalOf([&] { list.start({"127.0.0.1", type}); });
    EXPECT_EQ(refusal.message(), "Device not supported");
    EXPECT_EQ(refusal.status(), 200);
  }
  EXPECT_EQ(pagesMade_, 0);
  // The refusal comes after the session has been created and given its data object, so each of the
  // five attempts leaves an idle session behind until it times out.
  EXPECT_EQ(list.liveCount(), 5u);
  EXPECT_EQ(list.idleCount(), 5u);
  EXPECT_EQ(TUserSession::liveCount(), before + 5);

  clock_.advance(10min);
  EXPECT_EQ(list.expireIdle(), 5u);
  EXPECT_EQ(TUserSession::liveCount(), before);
}

TEST_F(SessionListTest, StartsAreSerialisedWithTheHandlerAndThePageCreation) {
  // Counts the starts that are between the beginning of the handler and the end of page creation;
  // mostInside keeps the highest count seen.
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  SessionList list(
      quiet(), clock_, cache_.path(),
      [&](TWebSession&, std::unique_ptr<TAppForm>&) {
        const int now = ++inside;
        int seen = mostInside.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
        // this value is stored or another thread has stored one at least as high.
        while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
        }
        // The pauses here and in the page factory widen the window, so that starts that did
        // overlap would very likely be noticed.
        std::this_thread::sleep_for(200us);
      },
      [&] {
        std::this_thread::sleep_for(200us);
        --inside;
        return std::make_unique<RecordingPage>(log_, "p");
      });

  std::mutex keysMutex;
  std::set<std::string> keys;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        // The lease is a temporary and ends with this statement, before keysMutex is taken.
        std::string key = list.start(kAlice).key();
        std::lock_guard lock(keysMutex);
        keys.insert(std::move(key));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Never more than one start inside at a time. The 8 threads with 10 starts each must also yield
  // 80 different keys.
  EXPECT_EQ(mostInside.load(), 1);
  EXPECT_EQ(keys.size(), 80u);
  EXPECT_EQ(list.liveCount(), 80u);
}

// Requests that end while starts hold the list lock still give their sessions back at once: the next
// request of the same browser always finds its session, and in the end every session is idle.
TEST_F(SessionListTest, ASessionGivenBackIsBindableAtOnceWhileStartsHoldTheLock) {
  SessionListSettings settings = quiet();
  // Bob starts sessions for as long as the test runs, which the limit per client would soon
  // refuse; an exception leaving a thread's function would end the process.
  settings.maxSessionsPerClient = settings.maxSessions;
  auto list = makeList(settings);
  std::vector<std::string> keys;
  for (int i = 0; i < 12; ++i) keys.push_back(startIdle(*list, kAlice));

  std::atomic<bool> starting{true};
  std::vector<std::thread> starters;
  for (int t = 0; t < 3; ++t)
    starters.emplace_back([&] {
      while (starting) startIdle(*list, kBob);
    });
  std::atomic<int> refused{0};
  std::vector<std::thread> browsers;
  for (const std::string& key : keys)
    browsers.emplace_back([&, key] {
      // Each key belongs to one thread, so the session can be busy only if the previous lease has
      // not yet been given back. A single refusal among the 18,000 binds would show that.
      for (int i = 0; i < 1500; ++i) {
        try {
          SessionLease lease = list->bind(key, kAlice);
        } catch (const EHostError&) {
          ++refused;
        }
      }
    });
  for (auto& thread : browsers) thread.join();
  // Cleared after the browsers have finished, so the starts compete with them for the whole run.
  starting = false;
  for (auto& thread : starters) thread.join();
  EXPECT_EQ(refused.load(), 0);
  // How many sessions Bob got varies from run to run, so the two counts are compared with each
  // other.
  EXPECT_EQ(list->idleCount(), list->liveCount());
}

TEST_F(SessionListTest, CacheCleanUpDeletesOnlyFilesOlderThanTheAge) {
  auto list = makeList();
  std::filesystem::path subfolder;
  {
    SessionLease lease = list->start(kAlice);
    subfolder = lease.session().cacheSubfolder();
  }
  const auto writtenAgo = [&](const std::filesystem::path& file, std::chrono::seconds age) {
    std::ofstream(file) << "x";
    // The file's age is set against the fake clock, converted to the file system's clock, because
    // the list judges age by the clock it was given.
    std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(clock_.now() - age));
  };
  writtenAgo(cache_.path() / "old", 10min + 1s);
  writtenAgo(subfolder / "old in a session's folder", 1h);
  writtenAgo(cache_.path() / "recent", 9min + 59s);

  EXPECT_EQ(list->cleanCache(), 2u);
  EXPECT_FALSE(std::filesystem::exists(cache_.path() / "old"));
  EXPECT_FALSE(std::filesystem::exists(subfolder / "old in a session's folder"));
  EXPECT_TRUE(std::filesystem::exists(cache_.path() / "recent"));
  EXPECT_TRUE(std::filesystem::is_directory(subfolder));  // folders go with their session only

  // Takes the recent file from 9:59 to 10:01 minutes, past the limit of 10.
  clock_.advance(2s);
  EXPECT_EQ(list->cleanCache(), 1u);
}

TEST_F(SessionListTest, BackgroundThreadsRunThePassesFromTheFirstSessionOn) {
  SessionListSettings settings;
  settings.expiryInterval = 5ms;
  settings.cacheCleanInterval = 5ms;
  auto list = makeList(settings);
  std::ofstream(cache_.path() / "old") << "x";
  clock_.advance(11min);
  // Real time for about ten passes, had the threads been running.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(std::filesystem::exists(cache_.path() / "old"));  // no session yet, no clean-up

  startIdle(*list, kAlice);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(cache_.path() / "old"); }));
  clock_.advance(10min);
  // No direct call to expireIdle here: the background pass has to collect the session after its 10
  // minutes.
  EXPECT_TRUE(eventually([&] { return list->liveCount() == 0; }));
}

TEST_F(SessionListTest, DestructionEndsIdleSessionsAndStopsTheThreadsAtOnce) {
  auto list = makeList();  // passes an hour apart: a destructor that waited for one would hang here
  startIdle(*list, kAlice);
  startIdle(*list, kBob);
  list.reset();
  const auto entries = log_.entries();
  EXPECT_EQ(entries.size(), 4u);
  // The order between the two sessions is left open; within each, the data object has to go before
  // the page.
  for (const char* name : {"127.0.0.1", "127.0.0.2"}) {
    const auto data = std::find(entries.begin(), entries.end(), std::string("data ") + name);
    const auto page = std::find(entries.begin(), entries.end(), std::string("page ") + name);
    EXPECT_LT(data, page) << name;
  }
  // Empty, but still there: iterating a folder that had been removed would throw.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache_.path()), {}), 0);
}

TEST_F(SessionListTest, UnloadEndsIdleSessionsFirstAndTheOneInUseWhenItsRequestEnds) {
  auto list = makeList();
  startIdle(*list, kAlice);
  const std::string bob = startIdle(*list, kBob);
  // On the heap, so that the test can end the request while the list is being destroyed.
  auto inFlight = std::make_unique<SessionLease>(list->bind(bob, kBob));

  // Runs in a thread of its own because the destructor waits for Bob's lease to end.
  std::thread unload([&] { list.reset(); });
  // Two entries are Alice's data and page. That Bob's are missing at this point shows the
  // destructor still waiting for him.
  EXPECT_TRUE(eventually([&] { return log_.entries().size() == 2; }));
  EXPECT_EQ(log_.entries(), (std::vector<std::string>{"data 127.0.0.1", "page 127.0.0.1"}));
  // Has to come before the join: the unload thread cannot finish while this lease exists, so the
  // other order would hang.
  inFlight.reset();  // the request ends
  unload.join();
  EXPECT_EQ(log_.entries(), (std::vector<std::string>{"data 127.0.0.1", "page 127.0.0.1", "data 127.0.0.2",
                                                      "page 127.0.0.2"}));
}

}  // namespace
}  // namespace multisoap
