// A redis-server of the test's own on a free loopback port, with a password and an append-only file
// written with fsync on every write; its data folder outlives a kill, so a restart finds what it
// acknowledged.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {

// The redis-server program, or "" when it is not installed.
std::string redisServerPath();

class RedisServer {
 public:
  struct Options {
    bool durable = true;  // appendonly yes, appendfsync always
    std::string password = "test-password-42";
  };
  RedisServer();
  explicit RedisServer(Options options);
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  // "redis://127.0.0.1:PORT/0"
  std::string address() const;
  // A file holding the password, readable by this user alone.
  std::filesystem::path passwordFile() const { return dir_.path() / "password"; }
  void kill();   // SIGKILL, as a crash
  void start();  // again, on the same port and folder

 private:
  Options options_;
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace multisoap::test
