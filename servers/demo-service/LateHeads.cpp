#include "LateHeads.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "ConnectionState.h"
#include "DemoErrors.h"

namespace multisoap::demo {

LateHeads::LateHeads(tools::ConnectionGuard& guard, std::chrono::milliseconds headTimeout)
    : guard_(guard), headTimeout_(headTimeout), watcher_([this] { watch(); }) {}

LateHeads::~LateHeads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  watcher_.join();
  std::lock_guard lock(mutex_);
  if (unlogged_ > 0) logLocked();
}

// What stays of reaching into the library: its socket, shut both ways. Nothing goes to the client
// but the end of the stream, and the descriptor stays the library's. Its polling thread then reads
// the end of the stream and closes the connection itself, reporting it as a client that went away.
// Shutting the reading side alone is not enough: a trickler whose next byte is waiting when the
// library reads gets read, and the library waits for the next byte, and so on for as long as it
// trickles. With the writing side shut as well, the system answers any byte that arrives afterwards
// with a reset, which the library cannot miss.
// Relies on two things the library might change. First, that it takes the end of the stream in a head
// for the end of the connection: a version that kept a half-closed connection open to answer would
// hold a late head until its own idle time-out (DemoServiceLimits.EveryHeadHasADeadlineHoweverSlowlyItTrickles
// then fails, closing after more than 3 s). Second, that it reports a connection closed before it
// closes the descriptor: the watch calls this only under the guard's lock, between the start and the
// close notification, so a descriptor that the library had closed and the system had handed to a
// new connection would cut that one off (the user served beside the tricklers in that test, at
// random). The library's header promises no order; 0.9.75 reports first and closes in its clean-up.
void LateHeads::close(int socket) {
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

std::uint64_t LateHeads::timedOut() const {
  std::lock_guard lock(mutex_);
  return timedOut_;
}

void LateHeads::logLocked() {
  const std::string line = lateHeadsNote(unlogged_);
  std::fprintf(stderr, "demo-service: %s\n", line.c_str());
  unlogged_ = 0;
  lastLogged_ = std::chrono::steady_clock::now();
}

void LateHeads::watch() {
  const auto interval = std::clamp<std::chrono::milliseconds>(headTimeout_ / 8, std::chrono::milliseconds(10),
                                                              std::chrono::milliseconds(1000));
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
    lock.unlock();
    std::uint64_t late = 0;
    guard_.sweep([&late](tools::GuardedConnection& guarded, tools::ConnectionGuard::Verdict verdict) {
      if (verdict != tools::ConnectionGuard::Verdict::HeadLate) return;
      auto& connection = static_cast<ConnectionState&>(guarded);
      if (connection.headBegun()) ++late;
      close(connection.socket);
    });
    lock.lock();
    timedOut_ += late;
    unlogged_ += late;
    if (unlogged_ > 0 && std::chrono::steady_clock::now() - lastLogged_ >= std::chrono::seconds(1)) logLocked();
  }
}

}  // namespace multisoap::demo
