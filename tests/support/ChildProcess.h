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
  // Starts program with args and extra environment variables; stdout is read by the test,
  // stderr goes to the test's stderr.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {});
  // What becomes of the child's stderr: left to the test's stderr, or also kept for errorOutput()
  // (still copied to the test's stderr), e.g. to look for sanitizer reports in it.
  enum class Stderr { inherit, capture };
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, Stderr stderrMode);
  ~ChildProcess();  // stop()
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads stdout up to the line "listening on http://ADDR:PORT" (our programs print it once bound)
  // and returns PORT. Throws std::runtime_error on time-out or when the program ends first.
  int waitForListening(std::chrono::seconds timeout = std::chrono::seconds(20));

  // Everything read from stdout so far.
  std::string output();
  // Everything read from stderr so far; empty unless started with Stderr::capture. Complete once
  // the program has ended and stop() has returned.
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
  std::mutex mutex_;  // guards buffer_ and eof_
  std::condition_variable grew_;
  std::string buffer_;
  bool eof_ = false;
  std::thread reader_;  // drains stdout so a chatty child never blocks on a full pipe
  int stderr_ = -1;     // only with Stderr::capture
  std::mutex errorMutex_;  // guards errorBuffer_
  std::string errorBuffer_;
  std::thread errorReader_;
  int exitStatus_ = -1;
  bool exited_ = false;
};

}  // namespace multisoap::test
