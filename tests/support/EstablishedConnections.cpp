#include "tests/support/EstablishedConnections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

namespace multisoap::test {

int connectionsTo(pid_t pid, int port) {
  namespace fs = std::filesystem;
  // Each of the process's sockets is looked at through a duplicate of its descriptor, which is
  // quick however many connections the machine has (the system-wide table can hold tens of
  // thousands). The duplicate is closed at once, so the socket outlives the process's close by
  // no more than this look.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return 0;
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (error || target.rfind("socket:[", 0) != 0) continue;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, process, std::stoi(entry.path().filename()), 0));
    if (fd < 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    tcp_info info{};
    socklen_t infoLength = sizeof info;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
        peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(peer.sin_port) == port &&
        ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) == 0 && info.tcpi_state == TCP_ESTABLISHED)
      ++count;
    ::close(fd);
  }
  ::close(process);
  return count;
}

ConnectionPeak::ConnectionPeak(pid_t pid, int port)
    : watcher_([this, pid, port] {
        while (!stopping_.load()) {
          const int now = connectionsTo(pid, port);
          peak_.store(std::max(peak_.load(), now));
          samples_.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }) {}

ConnectionPeak::~ConnectionPeak() { stop(); }

int ConnectionPeak::stop() {
  stopping_.store(true);
  if (watcher_.joinable()) watcher_.join();
  return peak_.load();
}

}  // namespace multisoap::test
