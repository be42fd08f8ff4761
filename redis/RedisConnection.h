// One connection to a Redis server: hiredis behind a handle of our own. Connecting and every command
// are bounded by the connection's time-out; a failure throws StoreError, and a lost connection or a
// time-out leaves the connection unusable.
#pragma once

#include <hiredis/hiredis.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "redis/StoreAddress.h"

namespace multisoap::redis {

// answered: the server replied with an error (a wrong password, say), rather than being unreachable,
// slow or gone. scriptMissing: that error was NOSCRIPT, an EVALSHA of a script the server does not
// hold (yet, or any more after a restart).
class StoreError : public std::runtime_error {
 public:
  explicit StoreError(const std::string& message, bool answered = false, bool scriptMissing = false)
      : std::runtime_error(message), answered_(answered), scriptMissing_(scriptMissing) {}
  bool answered() const { return answered_; }
  bool scriptMissing() const { return scriptMissing_; }

 private:
  bool answered_;
  bool scriptMissing_;
};

struct RedisReplyFree {
  void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using RedisReply = std::unique_ptr<redisReply, RedisReplyFree>;

class RedisConnection {
 public:
  // Connects, authenticates when a password is given and selects the database. storeName names the
  // store in messages ("value store").
  RedisConnection(const StoreAddress& address, const std::string& password, std::chrono::milliseconds timeout,
                  std::string storeName);
  RedisConnection(RedisConnection&&) = default;
  RedisConnection& operator=(RedisConnection&&) = default;

  // The reply to one command; an error reply, a lost connection or a time-out throws StoreError.
  RedisReply command(const std::vector<std::string>& arguments);
  // The bound of the commands that follow.
  void setTimeout(std::chrono::milliseconds timeout);
  bool broken() const { return broken_; }

 private:
  // As command(), with the bare reason in the StoreError.
  RedisReply send(const std::vector<std::string>& arguments);

  struct ContextFree {
    void operator()(redisContext* context) const { redisFree(context); }
  };
  std::unique_ptr<redisContext, ContextFree> context_;
  std::string where_;      // the address, for messages
  std::string storeName_;  // for messages
  bool broken_ = false;
};

}  // namespace multisoap::redis
