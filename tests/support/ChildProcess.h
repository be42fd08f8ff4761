// Runs one of the project's programs for a test and stops it again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace multisoap::test {

class ChildProcess {
 public:
  // Starts program with args and extra environment variables. Both streams are read by the test;
  // stderr is also copied to the test's stderr, so that it shows in the test's log.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {});
  ~ChildProcess();  // stop()
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads stderr up to the line "listening on http://ADDR:PORT" (our programs print it there once
  // bound; stdout is the access log) and returns PORT. Throws std::runtime_error on time-out or when
  // the program ends first.
  int waitForListening(std::chrono::seconds timeout = std::chrono::seconds(20));

  // Everything read from stdout so far; all of it once the program has ended (running() or stop()
  // has seen it end).
  std::string output();
  // Everything read from stderr so far. Complete once the program has ended and stop() has returned.
  std::string errorOutput();

  // Sends the signal and waits (bounded) for the exit; returns the exit status (-1 if killed).
  int stop(int signal = 15, std::chrono::seconds timeout = std::chrono::seconds(20));
  bool running();
  pid_t pid() const { return pid_; }

 private:
  void readLoop();
  void errorReadLoop();

  pid_t pid_ = -1;
  int stdout_ = -1;
  std::mutex mutex_;  // guards buffer_, errorBuffer_, eof_ and errorEof_
  std::condition_variable grew_;  // either buffer grew or ended
  std::string buffer_;
  bool eof_ = false;
  std::thread reader_;  // drains stdout so a chatty child never blocks on a full pipe
  int stderr_ = -1;
  std::string errorBuffer_;
  bool errorEof_ = false;
  std::thread errorReader_;
  int exitStatus_ = -1;
  bool exited_ = false;
};

}  // namespace multisoap::test
