/*
 * Counts connections in total and per address, both under one mutex. add counts a connection even
 * when it answers false, so a refused one stays counted until it is released.
 */
#include "ConnectionCount.h"

#include <netinet/in.h>

namespace multisoap::demo {

ConnectionCount::ConnectionCount(std::size_t maxTotal, std::size_t maxPerAddress)
    : maxTotal_(maxTotal), maxPerAddress_(maxPerAddress) {}

bool ConnectionCount::add(const std::string& address) {
  std::lock_guard lock(mutex_);
  const std::size_t fromThere = ++perAddress_[address];
  ++total_;
  // A per-address limit of 0 means none; a limit of 2 admits two and refuses the third.
  return total_ <= maxTotal_ && (maxPerAddress_ == 0 || fromThere <= maxPerAddress_);
}

void ConnectionCount::release(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto at = perAddress_.find(address);
  if (at == perAddress_.end()) return;
  // Erasing at zero keeps the map from growing with addresses long gone.
  if (--at->second == 0) perAddress_.erase(at);
  --total_;
}

// The key is the raw address without the port, so connections from one host share it.
std::string ConnectionCount::addressOf(const sockaddr* address) {
  if (!address) return {};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return std::string(reinterpret_cast<const char*>(&v4->sin_addr), sizeof v4->sin_addr);
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return std::string(reinterpret_cast<const char*>(&v6->sin6_addr), sizeof v6->sin6_addr);
  }
  return {};
}

}  // namespace multisoap::demo
