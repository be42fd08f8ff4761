/*
 * Keeps the parked connections in a list, oldest first, with a map from ticket to list position,
 * so that taking one back needs no search. List and map change together under the mutex. A
 * connection due to close is moved into a local first and destroyed once the lock is free.
 */
#include "extension/soap/IdleConnections.h"

#include <algorithm>

namespace multisoap {

// The floor of 1 means that a connection just parked survives its own trimming.
IdleConnections::IdleConnections(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

IdleConnections& IdleConnections::instance() {
  static IdleConnections connections;
  return connections;
}

void IdleConnections::setCapacity(std::size_t capacity) {
  Order closing;  // closed after the lock is released
  std::lock_guard lock(mutex_);
  capacity_ = std::max<std::size_t>(capacity, 1);
  trimLocked(closing);
}

std::size_t IdleConnections::capacity() const {
  std::lock_guard lock(mutex_);
  return capacity_;
}

void IdleConnections::trimLocked(Order& closing) {
  while (order_.size() > capacity_) {
    // The ticket is read before the splice moves its node away. With capacity 2 and tickets 1, 2,
    // 3, ticket 1 goes.
    byTicket_.erase(order_.front().ticket);
    closing.splice(closing.end(), order_, order_.begin());
  }
}

IdleConnections::Ticket IdleConnections::park(ServiceConnectionPtr connection) {
  Order closing;  // declared first: destroyed, and so closed, after the lock is released
  std::lock_guard lock(mutex_);
  const Ticket ticket = nextTicket_++;
  order_.push_back(Parked{ticket, std::move(connection)});
  byTicket_.emplace(ticket, std::prev(order_.end()));
  trimLocked(closing);
  return ticket;
}

ServiceConnectionPtr IdleConnections::reclaim(Ticket ticket) {
  std::lock_guard lock(mutex_);
  const auto at = byTicket_.find(ticket);
  if (at == byTicket_.end()) return nullptr;
  ServiceConnectionPtr connection = std::move(at->second->connection);
  order_.erase(at->second);
  byTicket_.erase(at);
  return connection;
}

void IdleConnections::discard(Ticket ticket) {
  ServiceConnectionPtr closing = reclaim(ticket);  // closed here, outside the lock
}

bool IdleConnections::holds(Ticket ticket) const {
  std::lock_guard lock(mutex_);
  return byTicket_.contains(ticket);
}

std::size_t IdleConnections::idleCount() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace multisoap
