#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace multisoap::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int errorFds[2] = {-1, -1};
  if (pipe2(errorFds, O_CLOEXEC) != 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    throw std::runtime_error("pipe failed");
  }

  // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) {
    for (int fd : {pipeFds[0], pipeFds[1], errorFds[0], errorFds[1]})
      if (fd >= 0) close(fd);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(errorFds[1], STDERR_FILENO);
    // Nothing else of the test's goes with the program: libcurl's sockets are not close-on-exec, and
    // a connection a test client had open at the fork would stay open in the child after the client
    // closed it (a balancer then counts it against the client's address for as long as the child runs).
    if (close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < 65536; ++fd) close(fd);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(pipeFds[1]);
  stdout_ = pipeFds[0];
  reader_ = std::thread([this] { readLoop(); });
  close(errorFds[1]);
  stderr_ = errorFds[0];
  errorReader_ = std::thread([this] { errorReadLoop(); });
}

ChildProcess::~ChildProcess() {
  stop();
  if (reader_.joinable()) reader_.join();
  if (stdout_ >= 0) close(stdout_);
  if (errorReader_.joinable()) errorReader_.join();
  if (stderr_ >= 0) close(stderr_);
}

void ChildProcess::readLoop() {
  char chunk[4096];
  while (true) {
    ssize_t n = read(stdout_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (n <= 0) {
      eof_ = true;
      grew_.notify_all();
      return;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    grew_.notify_all();
  }
}

// Keeps what the child writes to stderr and passes it on to ours, so it still shows in a test's log.
void ChildProcess::errorReadLoop() {
  char chunk[4096];
  while (true) {
    ssize_t n = read(stderr_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::lock_guard lock(mutex_);
      errorEof_ = true;
      grew_.notify_all();
      return;
    }
    for (ssize_t written = 0; written < n;) {
      ssize_t w = write(STDERR_FILENO, chunk + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      written += w;
    }
    std::lock_guard lock(mutex_);
    errorBuffer_.append(chunk, static_cast<std::size_t>(n));
    grew_.notify_all();
  }
}

namespace {

// The port of a whole line "listening on http(s)://ADDRESS:PORT" in output, or 0.
int listeningPort(const std::string& output) {
  for (auto at = output.find("listening on http"); at != std::string::npos;
       at = output.find("listening on http", at + 1)) {
    const auto end = output.find('\n', at);
    if (end == std::string::npos) return 0;  // the line is not complete yet
    const std::string line = output.substr(at, end - at);
    const auto colon = line.rfind(':');
    if (line.find("://") == std::string::npos || colon == std::string::npos || colon + 1 == line.size()) continue;
    const std::string digits = line.substr(colon + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) continue;
    return std::stoi(digits);
  }
  return 0;
}

}  // namespace

int ChildProcess::waitForListening(std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (const int port = listeningPort(errorBuffer_)) return port;
    if (errorEof_) throw std::runtime_error("program ended before listening; stderr: " + errorBuffer_);
    if (grew_.wait_until(lock, deadline) == std::cv_status::timeout)
      throw std::runtime_error("program did not report listening; stderr: " + errorBuffer_);
  }
}

std::string ChildProcess::output() {
  std::unique_lock lock(mutex_);
  // Once the program has ended, what it wrote last may still be in the pipe: the reader gets to its
  // end first (bounded, for a child of the program that keeps the pipe open).
  if (exited_) grew_.wait_for(lock, std::chrono::seconds(5), [this] { return eof_; });
  return buffer_;
}

std::string ChildProcess::errorOutput() {
  // Once the program has ended its end of the pipe is closed: the reader finishes with all of it.
  if (exited_ && errorReader_.joinable()) errorReader_.join();
  std::lock_guard lock(mutex_);
  return errorBuffer_;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || exited_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exited_ = true;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return true;
}

int ChildProcess::stop(int signal, std::chrono::seconds timeout) {
  if (pid_ <= 0) return -1;
  if (!running()) return exitStatus_;
  kill(pid_, signal);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) return exitStatus_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  exited_ = true;
  exitStatus_ = -1;
  return exitStatus_;
}

}  // namespace multisoap::test
