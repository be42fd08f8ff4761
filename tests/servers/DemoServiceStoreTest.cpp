// demo-service with its value in Redis: every instance reads what any other wrote, an acknowledged
// SetValue outlives a crash of everything, reads and writes across instances are linearizable, and a
// store that cannot keep its word is refused at start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/RedisServer.h"
#include "tests/servers/DemoServiceCalls.h"

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class StoredDemoService {
 public:
  explicit StoredDemoService(const RedisServer& redis) { start(redis); }
  void start(const RedisServer& redis) {
    process_ = std::make_unique<ChildProcess>(
        MULTISOAP_DEMO_SERVICE_PATH,
        std::vector<std::string>{"--listen", "127.0.0.1", "--port", "0", "--threads", "2", "--store",
                                 redis.address(), "--store-password-file", redis.passwordFile().string()});
    port_ = process_->waitForListening();
  }
  void kill() { process_->stop(SIGKILL); }
  int port() const { return port_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

class DemoServiceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (redisServerPath().empty()) GTEST_SKIP() << "redis-server is not installed (scripts/ensure-deps installs it)";
  }
};

TEST_F(DemoServiceStore, EveryInstanceServesTheOneValueAndAnAcknowledgedOneOutlivesACrashOfAll) {
  RedisServer redis;
  std::vector<std::unique_ptr<StoredDemoService>> instances;
  for (int i = 0; i < 3; ++i) instances.push_back(std::make_unique<StoredDemoService>(redis));
  for (const auto& instance : instances) EXPECT_EQ(getValue(instance->port(), kDemoServicePaths[0]), "");

  for (std::size_t writer = 0; writer < instances.size(); ++writer) {
    const std::string value = "from instance " + std::to_string(writer) + " \xC3\xA4 <&>";
    setValue(instances[writer]->port(), kDemoServicePaths[writer], value);
    for (const auto& reader : instances)
      for (const std::string& path : kDemoServicePaths) EXPECT_EQ(getValue(reader->port(), path), value);
  }

  // Everything dies at once, right after the last acknowledgement.
  setValue(instances[0]->port(), kDemoServicePaths[0], "the last word");
  for (const auto& instance : instances) instance->kill();
  redis.kill();
  redis.start();
  for (const auto& instance : instances) instance->start(redis);
  for (const auto& instance : instances) EXPECT_EQ(getValue(instance->port(), kDemoServicePaths[1]), "the last word");
}

// Each operation's span on the steady clock and what it wrote or read.
struct Operation {
  Clock::time_point began, ended;
  bool write = false;
  std::string value;
};

TEST_F(DemoServiceStore, ConcurrentCallsAcrossInstancesAreLinearizable) {
  RedisServer redis;
  StoredDemoService first(redis), second(redis);
  const int ports[] = {first.port(), second.port()};
  constexpr int kClients = 6;
  constexpr int kOperations = 60;
  std::mutex mutex;  // guards history
  std::vector<Operation> history;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937 random(static_cast<unsigned>(c) * 7919u + 3u);
      for (int i = 0; i < kOperations; ++i) {
        Operation op;
        op.write = random() % 2 == 0;
        const int port = ports[random() % 2];
        const std::string& path = kDemoServicePaths[random() % 3];
        op.began = Clock::now();
        if (op.write) {
          op.value = "c" + std::to_string(c) + "-" + std::to_string(i);  // every written value is unique
          setValue(port, path, op.value);
        } else {
          op.value = getValue(port, path);
        }
        op.ended = Clock::now();
        std::lock_guard lock(mutex);
        history.push_back(op);
      }
    });
  }
  for (auto& t : clients) t.join();

  std::map<std::string, Operation> writes;
  for (const Operation& op : history)
    if (op.write) writes[op.value] = op;
  int reads = 0;
  for (const Operation& read : history) {
    if (read.write) continue;
    ++reads;
    SCOPED_TRACE("a read of \"" + read.value + "\"");
    // The value was written by a call that began before the read ended, or it is the first value.
    const auto source = writes.find(read.value);
    if (read.value.empty()) {
      for (const auto& [value, write] : writes) EXPECT_FALSE(write.ended < read.began) << "lost " << value;
      continue;
    }
    ASSERT_NE(source, writes.end()) << "a value nobody wrote";
    EXPECT_LT(source->second.began, read.ended) << "read before it was written";
    // No write both began after that one ended and ended before the read began: the read is not stale.
    for (const auto& [value, later] : writes)
      EXPECT_FALSE(source->second.ended < later.began && later.ended < read.began) << "overwritten by " << value;
  }
  EXPECT_GT(reads, 0);
}

TEST_F(DemoServiceStore, AStoreThatFailsAfterStartUpGivesFaultsUntilItIsBack) {
  RedisServer redis;
  StoredDemoService service(redis);
  setValue(service.port(), kDemoServicePaths[0], "kept");
  redis.kill();
  for (const std::string& body : {ourSetValueRequest("lost?"), ourGetValueRequest()}) {
    const HttpResponse reply = soapPost(service.port(), kDemoServicePaths[0], body);
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(readSoapReply(reply.body).faultString.find("The value store is unavailable: "), std::string::npos)
        << reply.body;
  }
  redis.start();
  EXPECT_EQ(getValue(service.port(), kDemoServicePaths[0]), "kept");
}

TEST_F(DemoServiceStore, StartUpRefusesAStoreItCannotUseWithAClearMessage) {
  RedisServer redis;
  RedisServer notDurable(RedisServer::Options{.durable = false});
  TempDir dir;
  const auto wrongPassword = dir.path() / "wrong";
  std::ofstream(wrongPassword) << "not-the-password\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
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
