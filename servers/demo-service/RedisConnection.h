// One connection to the Redis server that holds the shared value: hiredis behind a handle of our
// own. Every command is bounded by the connection's time-out; a failure throws StoreError and leaves
// the connection unusable.
#pragma once

#include <hiredis/hiredis.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "StoreAddress.h"

namespace multisoap::demo {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RedisReplyFree {
  void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using RedisReply = std::unique_ptr<redisReply, RedisReplyFree>;

class RedisConnection {
 public:
  // Connects, authenticates when a password is given and selects the database.
  RedisConnection(const StoreAddress& address, const std::string& password, std::chrono::milliseconds timeout);
  RedisConnection(RedisConnection&&) = default;
  RedisConnection& operator=(RedisConnection&&) = default;

  // The reply to one command; an error reply, a lost connection or a time-out throws StoreError.
  RedisReply command(const std::vector<std::string>& arguments);
  bool broken() const { return broken_; }

 private:
  // As command(), with the bare reason in the StoreError.
  RedisReply send(const std::vector<std::string>& arguments);

  struct ContextFree {
    void operator()(redisContext* context) const { redisFree(context); }
  };
  std::unique_ptr<redisContext, ContextFree> context_;
  std::string where_;  // the address, for messages
  bool broken_ = false;
};

}  // namespace multisoap::demo
