// The host's connection limits, as clients meet them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ConnectionCrowd.h"
#include "tests/servers/ExtensionHostHarness.h"

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;

// For each of the process's epoll sets (the library's event threads), the sockets in it: its
// idle connections.
std::vector<int> socketsPerEpollSet(pid_t pid) {
  namespace fs = std::filesystem;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // Entries under /proc/PID/fd are symbolic links naming what is open. A descriptor closed in the
  // meantime gives an empty string, which matches neither text looked for here.
  const auto linkOf = [&](const std::string& fd) {
    std::error_code error;
    return fs::read_symlink(fds / fd, error).string();
  };
  std::vector<int> counts;
  std::error_code error;
  // With the error code passed in, a folder that cannot be opened yields no entries, and so an
  // empty result, instead of an exception.
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    if (linkOf(entry.path().filename().string()) != "anon_inode:[eventpoll]") continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
    int sockets = 0;
    for (std::string word; info >> word;) {
      // The kernel lists each descriptor an epoll set watches after the word "tfd:". After "tfd:
      // 12", the link fd/12 is looked up and counted if it names a socket.
      if (word != "tfd:") continue;
      std::string target;
      info >> target;
      if (linkOf(target).starts_with("socket:")) ++sockets;
    }
    counts.push_back(sockets);
  }
  return counts;
}

TEST(ExtensionHostConnections, ABurstOfConnectionsIsSpreadOverTheEventThreads) {
  // 0 is accepted for the limit per address, though not for the total, and lets the whole crowd
  // in.
  EchoHost host({"--max-connections-per-address", "0"});
  ConnectionCrowd crowd(host.port(), 40, 1);
  std::vector<int> counts;
  // At most 50 waits of 20 ms, one second in all.
  for (int attempt = 0; attempt < 50; ++attempt) {  // until the host has taken all forty
    std::this_thread::sleep_for(20ms);
    counts = socketsPerEpollSet(host.process().pid());
    int total = 0;
    for (int n : counts) total += n;
    if (total == 40) break;
  }
  // Forty connections over four event threads make exactly ten each.
  ASSERT_EQ(counts.size(), 4u);
  for (int n : counts) EXPECT_EQ(n, 10);
}

TEST(ExtensionHostConnections, OverItsAddressLimitARefusalTouchesNoOne) {
  EchoHost host({"--max-connections-per-address", "4"});
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) held.push_back(connectFrom("127.0.1.7", host.port()));
  for (int fd : held) ASSERT_GE(fd, 0);

  const int over = connectFrom("127.0.1.7", host.port());
  ASSERT_GE(over, 0);  // the kernel completes the handshake; the host then closes at once
  EXPECT_EQ(echoOn(over), "");
  ::close(over);

  const int other = connectFrom("127.0.1.8", host.port());
  EXPECT_NE(echoOn(other).find("200 OK"), std::string::npos);
  ::close(other);
  // The connections held since before the refusal must still be served.
  for (int fd : held) EXPECT_NE(echoOn(fd).find("200 OK"), std::string::npos);

  // A place freed is a place again.
  ::close(held.back());
  held.pop_back();
  std::string again;
  // Each attempt opens a new connection. While the host still counts the old one, echoOn returns
  // "" and the loop goes on; the first answer ends it.
  for (int attempt = 0; attempt < 50 && again.empty(); ++attempt) {
    std::this_thread::sleep_for(20ms);  // until the host has seen the close
    const int fd = connectFrom("127.0.1.7", host.port());
    again = echoOn(fd);
    ::close(fd);
  }
  EXPECT_NE(again.find("200 OK"), std::string::npos);
  for (int fd : held) ::close(fd);
}

TEST(ExtensionHostConnections, OverTheTotalLimitNewConnectionsAreRefused) {
  EchoHost host({"--max-connections", "6", "--max-connections-per-address", "0"});
  ConnectionCrowd crowd(host.port(), 6, 1);
  // The seventh connection is over the limit only once the host has counted the first six.
  std::this_thread::sleep_for(100ms);  // all six taken by the host
  const int over = connectFrom("127.0.1.9", host.port());
  EXPECT_EQ(echoOn(over), "");
  ::close(over);
}

TEST(ExtensionHostConnections, LimitFlagsRefuseWhatTheyCannotUse) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  // 3601 seconds is one more than the hour allowed.
  const Case cases[] = {
      {"no connections", {"--max-connections", "0"}},
      {"not a number", {"--max-connections-per-address", "many"}},
      {"negative", {"--max-connections-per-address", "-1"}},
      {"head timeout zero", {"--head-timeout", "0"}},
      {"head timeout with a unit", {"--head-timeout", "30s"}},
      {"body timeout zero", {"--body-timeout", "0"}},
      {"body timeout over an hour", {"--body-timeout", "3601"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--extension", MULTISOAP_ECHO_EXTENSION_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = runHostToEnd(args);
    EXPECT_EQ(run.exitCode, 2);
    // The first argument of each case is the flag, so the message must name the one at fault, as
    // in "--head-timeout needs a number".
    EXPECT_NE(run.err.find(c.args.front() + " needs a number"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace multisoap::test
