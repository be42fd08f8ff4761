/*
 * Runs a private redis-server whose password, configuration and data share one temporary folder.
 * The constructor picks the port and writes both files once; start() launches the process from
 * them and polls with answersPing until it replies. kill() drops only the process, so a later
 * start() finds the same port, configuration and data folder.
 */
#include "tests/support/RedisServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/FreePort.h"

namespace multisoap::test {
namespace {

bool answersPing(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // A server still reading its data accepts connections but replies with a LOADING error, which
  // counts as not ready. A NOAUTH error counts as ready, so no password is sent here.
  if (ok) {
    // Any reply will do: an error for want of a password is an answer too, once loading has ended.
    const char ping[] = "PING\r\n";
    char reply[128] = {};
    ok = write(fd, ping, sizeof ping - 1) == static_cast<ssize_t>(sizeof ping - 1) && read(fd, reply, sizeof reply) > 0 &&
         std::string(reply).find("LOADING") == std::string::npos;
  }
  close(fd);
  return ok;
}

}  // namespace

std::string redisServerPath() {
  for (const char* path : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

RedisServer::RedisServer() : RedisServer(Options{}) {}

RedisServer::RedisServer(Options options) : options_(std::move(options)), port_(freePort()) {
  if (redisServerPath().empty()) throw std::runtime_error("redis-server is not installed");
  {
    std::ofstream(passwordFile()) << options_.password << "\n";
    chmod(passwordFile().c_str(), 0600);
  }
  {
    // The block closes the stream, so the whole configuration is on disk before start() launches
    // the server that reads it.
    std::ofstream config(dir_.path() / "redis.conf");
    // Snapshots are off, so the append-only file is all a restart can load; without durable, a
    // kill loses the data.
    config << "bind 127.0.0.1\nport " << port_ << "\nprotected-mode yes\ndaemonize no\n"
           << "dir " << dir_.path().string() << "\n"
           << "save \"\"\n"
           << "requirepass " << options_.password << "\n"
           // DEBUG SLEEP, from loopback only: a store that stalls, as one stuck in a slow fsync
           << "enable-debug-command local\n"
           << (options_.durable ? "appendonly yes\nappendfsync always\n" : "appendonly no\n");
  }
  start();
}

RedisServer::~RedisServer() {
  // Null after kill() with no start() since.
  if (process_) process_->stop();
}

std::string RedisServer::address() const { return "redis://127.0.0.1:" + std::to_string(port_) + "/0"; }

void RedisServer::kill() {
  if (process_) process_->stop(SIGKILL);
  process_.reset();
}

void RedisServer::start() {
  process_ = std::make_unique<ChildProcess>(redisServerPath(),
                                            std::vector<std::string>{(dir_.path() / "redis.conf").string()});
  // Up to 500 tries with 10 ms between them, about five seconds of waiting. A process that has
  // already exited ends the wait early, and its output goes into the error.
  for (int i = 0; i < 500; ++i) {
    if (answersPing(port_)) return;
    if (!process_->running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("redis-server did not start: " + process_->output());
}

}  // namespace multisoap::test
