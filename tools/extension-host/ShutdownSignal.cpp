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

}  // namespace multisoap::exthost
