#include "servers/extension-host/ControlSignals.h"

#include <pthread.h>

#include <cerrno>

namespace multisoap::exthost {

ControlSignals::ControlSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  sigaddset(&set_, SIGHUP);
  // A shell starts background jobs with SIGINT ignored, nohup with SIGHUP ignored; taken back, so
  // that sigwait sees them.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  // A client that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
}

ControlSignals::~ControlSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int ControlSignals::wait() {
  while (true) {
    int received = 0;
    int rc = sigwait(&set_, &received);
    if (rc == 0) return received;
    if (rc != EINTR) return SIGTERM;
  }
}

int ControlSignals::waitUntil(std::chrono::steady_clock::time_point deadline) {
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
