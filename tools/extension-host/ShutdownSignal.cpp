#include "tools/extension-host/ShutdownSignal.h"

#include <pthread.h>

#include <cerrno>

namespace multisoap::exthost {

ShutdownSignal::ShutdownSignal() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  // A shell starts background jobs with SIGINT ignored; taken back, so that sigwait sees it.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  // A client that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
}

ShutdownSignal::~ShutdownSignal() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int ShutdownSignal::wait() {
  while (true) {
    int received = 0;
    int rc = sigwait(&set_, &received);
    if (rc == 0) return received;
    if (rc != EINTR) return SIGTERM;
  }
}

int ShutdownSignal::waitFor(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
    const int received = sigtimedwait(&set_, nullptr, &wait);
    if (received > 0) return received;
    if (errno != EINTR && errno != EAGAIN) return SIGTERM;
  }
}

}  // namespace multisoap::exthost
