// demo-service with its value in Redis: every instance reads what any other wrote, an acknowledged
// SetValue outlives a crash of everything, reads and writes across instances are linearizable, and a
// store that cannot keep its word is refused at start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/RedisServer.h"
#include "tests/support/RegisterHistory.h"
#include "tests/servers/DemoServiceCalls.h"

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One demo-service process that can be killed and started again against the same store. It keeps
// no reference to the RedisServer, so start() must be given it each time and reads its address and
// password file afresh.
class StoredDemoService {
 public:
  explicit StoredDemoService(const RedisServer& redis) { start(redis); }
  void start(const RedisServer& redis) {
    // The new process is launched first; only the assignment then destroys the ChildProcess held
    // before.
    process_ = std::make_unique<ChildProcess>(
        MULTISOAP_DEMO_SERVICE_PATH,
        std::vector<std::string>{"--listen", "127.0.0.1", "--port", "0", "--threads", "2", "--store",
                                 redis.address(), "--store-password-file", redis.passwordFile().string()});
    // Port 0 lets the system pick a free port, so it is read back after each start. A restart may
    // yield another number, and a port copied earlier is then stale.
    port_ = process_->waitForListening();
  }
  // SIGKILL cannot be caught, so the process gets no chance to finish or flush anything.
  void kill() { process_->stop(SIGKILL); }
  int port() const { return port_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

class DemoServiceStore : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so no body has to check for redis-server
  // itself.
  void SetUp() override {
    if (redisServerPath().empty()) GTEST_SKIP() << "redis-server is not installed (scripts/ensure-deps installs it)";
  }
};

TEST_F(DemoServiceStore, EveryInstanceServesTheOneValueAndAnAcknowledgedOneOutlivesACrashOfAll) {
  // Declared before the instances, so it is destroyed after them and the store outlives its users.
  RedisServer redis;
  std::vector<std::unique_ptr<StoredDemoService>> instances;
  for (int i = 0; i < 3; ++i) instances.push_back(std::make_unique<StoredDemoService>(redis));
  // A fresh store reads as the empty string, the same starting value the linearizability checks
  // below pass in.
  for (const auto& instance : instances) EXPECT_EQ(getValue(instance->port(), kDemoServicePaths[0]), "");

  for (std::size_t writer = 0; writer < instances.size(); ++writer) {
    // The bytes C3 A4 are one non-ASCII letter in UTF-8, and <, & and > are XML markup, so the
    // value comes back equal only if encoding and escaping hold all the way.
    const std::string value = "from instance " + std::to_string(writer) + " \xC3\xA4 <&>";
    // The index picks both the instance and the path: instance 0 writes through path 0, instance 2
    // through path 2. Each round's value differs, so a reader stuck on the previous one is
    // noticed.
    setValue(instances[writer]->port(), kDemoServicePaths[writer], value);
    for (const auto& reader : instances)
      for (const std::string& path : kDemoServicePaths) EXPECT_EQ(getValue(reader->port(), path), value);
  }

  // Everything dies at once, right after the last acknowledgement.
  setValue(instances[0]->port(), kDemoServicePaths[0], "the last word");
  for (const auto& instance : instances) instance->kill();
  redis.kill();
  redis.start();
  // Redis has to be up again before this, because a service that cannot connect to its store ends
  // at start-up.
  for (const auto& instance : instances) instance->start(redis);
  for (const auto& instance : instances) EXPECT_EQ(getValue(instance->port(), kDemoServicePaths[1]), "the last word");
}

// A steady clock never steps back, and all clients share it, so spans taken on different threads
// can be compared.
std::int64_t now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Clients that call the instances at random, each a SetValue of a value of its own or a GetValue, on
// any of the three paths, and record every call's span and value. A call that is not answered with
// success is a read that did nothing, or a write that may or may not have taken effect.
class RecordedClients {
 public:
  // The threads start in the constructor body, when every member is already initialised, including
  // those declared after ports_ that run() uses.
  RecordedClients(std::vector<int> ports, int clients) : ports_(std::move(ports)) {
    for (int c = 0; c < clients; ++c) threads_.emplace_back([this, c] { run(c); });
  }
  ~RecordedClients() { finish(); }
  // Lets each client end its call in flight, then stop.
  void finish() {
    // May be called more than once: the destructor calls it again after a test has, and threads
    // already joined are passed over.
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  int calls() const { return calls_; }
  // Returns a copy taken under the lock. It is complete only after finish(), since running clients
  // still append.
  std::vector<RegisterOperation> history() {
    std::lock_guard lock(mutex_);
    return history_;
  }
  // Used by the client threads, and by a test that appends reads of its own once the clients have
  // stopped.
  void add(const RegisterOperation& op) {
    std::lock_guard lock(mutex_);
    history_.push_back(op);
  }

 private:
  void run(int client) {
    // A fixed seed per client, 3 for client 0 and 7922 for client 1, repeats each client's choices
    // from run to run; only the interleaving varies.
    std::mt19937 random(static_cast<unsigned>(client) * 7919u + 3u);
    for (int i = 0; !stop_; ++i) {
      RegisterOperation op;
      op.write = random() % 2 == 0;
      const int port = ports_[random() % ports_.size()];
      const std::string& path = kDemoServicePaths[random() % 3];
      // The value is unique, such as "c2-5" for client 2 in its sixth round, so a value read back
      // points to exactly one write. The round number also advances past calls that are not
      // recorded.
      if (op.write) op.value = "c" + std::to_string(client) + "-" + std::to_string(i);
      // Taken before sending, and the end after the reply, so the span encloses the moment the
      // call took effect.
      op.began = now();
      const HttpResponse reply = soapPost(port, path, op.write ? ourSetValueRequest(op.value) : ourGetValueRequest());
      op.ended = now();
      // Failed calls count too, so a test waiting on calls() gets on even when some are refused.
      ++calls_;
      if (reply.status != 200) {
        if (!op.write) continue;
        // The write may still take effect later, so its span stays open. Leaving it out would make
        // a later read of its value look like a value nobody wrote.
        op.ended = kNeverAnswered;
      } else if (!op.write) {
        const SoapReply answer = readSoapReply(reply.body);
        if (answer.responseName != "GetValueResponse") continue;
        op.value = answer.result;
      }
      add(op);
    }
  }

  std::vector<int> ports_;
  std::atomic<bool> stop_{false};
  std::atomic<int> calls_{0};
  std::mutex mutex_;  // guards history_
  std::vector<RegisterOperation> history_;
  std::vector<std::thread> threads_;
};

int countOf(const std::vector<RegisterOperation>& history, bool write, bool answered) {
  int n = 0;
  // Each comparison yields a bool and the sum adds 0 or 1. Reads without success never enter the
  // history, so asking for unanswered reads gives 0.
  for (const RegisterOperation& op : history) n += op.write == write && (op.ended != kNeverAnswered) == answered;
  return n;
}

TEST_F(DemoServiceStore, ConcurrentCallsAcrossInstancesAreLinearizable) {
  RedisServer redis;
  StoredDemoService first(redis), second(redis), third(redis);
  // Declared after the services, so on any exit the client threads are joined before the processes
  // they call go away.
  RecordedClients clients({first.port(), second.port(), third.port()}, 6);
  while (clients.calls() < 400) std::this_thread::sleep_for(10ms);
  clients.finish();
  const std::vector<RegisterOperation> history = clients.history();
  EXPECT_EQ(countOf(history, true, false), 0) << "every call is answered while the store runs";
  // These floors keep the check below from passing on a history with hardly any reads or writes;
  // about half of the 400 calls are of each kind.
  EXPECT_GT(countOf(history, false, true), 50);
  EXPECT_GT(countOf(history, true, true), 50);
  EXPECT_EQ(whyNotLinearizable(history, ""), "");
}

// kill -9 of everything in the midst of calls: what is read afterwards is the last write answered
// with success, or one of the writes still unanswered at the crash, never an older one.
TEST_F(DemoServiceStore, ACrashOfEverythingUnderLoadKeepsEveryAcknowledgedWrite) {
  RedisServer redis;
  std::vector<std::unique_ptr<StoredDemoService>> instances;
  for (int i = 0; i < 3; ++i) instances.push_back(std::make_unique<StoredDemoService>(redis));
  std::vector<int> ports;
  for (const auto& instance : instances) ports.push_back(instance->port());
  RecordedClients clients(ports, 6);
  while (clients.calls() < 200) std::this_thread::sleep_for(5ms);
  // The clients are still calling here, so some writes can be caught between being sent and being
  // answered.
  redis.kill();
  for (const auto& instance : instances) instance->kill();
  // Stopped before the restart, so no client call runs among the final reads. Until then calls to
  // the dead ports fail, and their writes are recorded as open-ended.
  clients.finish();

  redis.start();
  for (const auto& instance : instances) instance->start(redis);
  for (const auto& instance : instances) {
    for (const std::string& path : kDemoServicePaths) {
      // The reads after the crash join the same history as ordinary operations. If an acknowledged
      // write were lost, one of them would return an older value and no valid order would exist.
      RegisterOperation op;
      op.began = now();
      op.value = getValue(instance->port(), path);
      op.ended = now();
      clients.add(op);
    }
  }
  const std::vector<RegisterOperation> history = clients.history();
  EXPECT_GT(countOf(history, true, true), 20);
  EXPECT_EQ(whyNotLinearizable(history, ""), "");
}

TEST_F(DemoServiceStore, AStoreThatFailsAfterStartUpGivesFaultsUntilItIsBack) {
  RedisServer redis;
  StoredDemoService service(redis);
  setValue(service.port(), kDemoServicePaths[0], "kept");
  redis.kill();
  // Both kinds of call are tried while the store is down, against a service process that keeps
  // running.
  for (const std::string& body : {ourSetValueRequest("lost?"), ourGetValueRequest()}) {
    const HttpResponse reply = soapPost(service.port(), kDemoServicePaths[0], body);
    // SOAP 1.1 over HTTP sends a fault with status 500.
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(readSoapReply(reply.body).faultString.find("The value store is unavailable: "), std::string::npos)
        << reply.body;
  }
  redis.start();
  // The service was not restarted, so the same process has found the store again. Reading "kept"
  // also shows that the refused write left no trace.
  EXPECT_EQ(getValue(service.port(), kDemoServicePaths[0]), "kept");
}

TEST_F(DemoServiceStore, StartUpRefusesAStoreItCannotUseWithAClearMessage) {
  RedisServer redis;
  RedisServer notDurable(RedisServer::Options{.durable = false});
  TempDir dir;
  const auto wrongPassword = dir.path() / "wrong";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // any service reads it.
  std::ofstream(wrongPassword) << "not-the-password\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 1 goes with a store or password file that fails when used, status 2 with an address
  // rejected as an argument.
  const Case cases[] = {
      {"a wrong password", {"--store", redis.address(), "--store-password-file", wrongPassword.string()}, 1,
       "refused the password"},
      {"no password", {"--store", redis.address()}, 1, "failed: NOAUTH"},
      {"a missing password file", {"--store", redis.address(), "--store-password-file", (dir.path() / "none").string()},
       1, "cannot read the password file"},
      {"a store that does not fsync", {"--store", notDurable.address(), "--store-password-file",
                                       notDurable.passwordFile().string()}, 1,
       "does not keep an acknowledged write"},
      {"nobody listening", {"--store", "redis://127.0.0.1:1/0"}, 1, "cannot connect to the value store"},
      {"a password in the address", {"--store", "redis://:secret@127.0.0.1:6379/0"}, 2, "--store-password-file"},
      {"not an address", {"--store", "http://127.0.0.1/"}, 2, "invalid store address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--listen", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildProcess service(MULTISOAP_DEMO_SERVICE_PATH, args);
    // The wait is bounded, so a service that starts up in spite of the bad store cannot hang the
    // test.
    const auto until = Clock::now() + 20s;
    while (service.running() && Clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(service.stop(), c.status);
    const std::string said = service.errorOutput();
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    EXPECT_EQ(said.find("test-password-42"), std::string::npos) << "the password came out";
    EXPECT_EQ(said.find("not-the-password"), std::string::npos) << "the password came out";
  }
}

}  // namespace
}  // namespace multisoap::test
