// Open connections in all and per client address, counted across every polling thread. The daemons
// share one port (SO_REUSEPORT), so their own limits would each count only their part.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace multisoap::demo {

class ConnectionCount {
 public:
  ConnectionCount(std::size_t maxTotal, std::size_t maxPerAddress);  // maxPerAddress 0: none

  // Counts a connection that has opened; false when it is over a limit (it still counts until
  // release, so that every add has its release whatever becomes of the connection).
  bool add(const std::string& address);
  void release(const std::string& address);

  // The client address of a socket address, as the key for add and release.
  static std::string addressOf(const sockaddr* address);

 private:
  const std::size_t maxTotal_;
  const std::size_t maxPerAddress_;
  // Guards total_ and perAddress_; taken when a connection opens and closes, never per request, and
  // never together with another lock.
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::unordered_map<std::string, std::size_t> perAddress_;
};

}  // namespace multisoap::demo
