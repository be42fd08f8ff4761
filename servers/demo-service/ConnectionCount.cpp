/*
 * Keeps the total and the per-address tallies under one mutex, so that each limit check sees both
 * counts as they stand after the same add.
 */
#include "ConnectionCount.h"

#include "servers/common/AddressKey.h"

namespace multisoap::demo {

ConnectionCount::ConnectionCount(std::size_t maxTotal, std::size_t maxPerAddress)
    : maxTotal_(maxTotal), maxPerAddress_(maxPerAddress) {}

bool ConnectionCount::add(const std::string& address) {
  std::lock_guard lock(mutex_);
  const std::size_t fromThere = ++perAddress_[address];
  ++total_;
  // The new connection is already counted: with maxTotal_ 2, the second add returns true and the
  // third false.
  return total_ <= maxTotal_ && (maxPerAddress_ == 0 || fromThere <= maxPerAddress_);
}

void ConnectionCount::release(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto at = perAddress_.find(address);
  if (at == perAddress_.end()) return;
  // Erasing at zero limits the map to addresses with open connections.
  if (--at->second == 0) perAddress_.erase(at);
  --total_;
}

std::string ConnectionCount::addressOf(const sockaddr* address) { return tools::addressKey(address); }

}  // namespace multisoap::demo
