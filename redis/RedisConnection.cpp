/*
 * Opens a hiredis connection over TCP or a unix socket and runs commands on it, turning failures
 * into StoreError. The constructor connects, sets the time-out, then sends AUTH before SELECT,
 * since a server that wants a password refuses other commands until then. Commands go through
 * send(), which throws the bare reason; its callers add the store's name and address.
 */
#include "redis/RedisConnection.h"

#include <sys/time.h>

#include <string_view>

#include "redis/RedisErrors.h"

namespace multisoap::redis {
namespace {

// Splits the time into whole seconds and the rest in microseconds: 2500 ms gives 2 s and 500000
// us.
timeval toTimeval(std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return value;
}

}  // namespace

RedisConnection::RedisConnection(const StoreAddress& address, const std::string& password,
                                 std::chrono::milliseconds timeout, std::string storeName)
    : where_(address.text()), storeName_(std::move(storeName)) {
  const timeval limit = toTimeval(timeout);
  context_.reset(address.socketPath.empty() ? redisConnectWithTimeout(address.host.c_str(), address.port, limit)
                                            : redisConnectUnixWithTimeout(address.socketPath.c_str(), limit));
  if (!context_) throw StoreError(storeUnreachableText(storeName_, where_, "out of memory"));
  if (context_->err) throw StoreError(storeUnreachableText(storeName_, where_, context_->errstr));
  if (redisSetTimeout(context_.get(), limit) != REDIS_OK) throw StoreError(storeUnreachableText(storeName_, where_, context_->errstr));
  if (!password.empty()) {
    try {
      // Calls send() and not command(), so that the reason is wrapped once, as a password failure.
      send({"AUTH", password});
    } catch (const StoreError& error) {
      throw StoreError(storeAuthenticationText(storeName_, where_, error.what()), error.answered());
    }
  }
  // A new connection starts in database 0, so that one needs no SELECT.
  if (address.database != 0) command({"SELECT", std::to_string(address.database)});
}

void RedisConnection::setTimeout(std::chrono::milliseconds timeout) {
  // Does not throw: the next command reports the failure.
  if (redisSetTimeout(context_.get(), toTimeval(timeout)) != REDIS_OK) broken_ = true;
}

RedisReply RedisConnection::command(const std::vector<std::string>& arguments) {
  try {
    return send(arguments);
  } catch (const StoreError& error) {
    throw StoreError(storeFailedText(storeName_, where_, error.what()), error.answered(), error.scriptMissing());
  }
}

RedisReply RedisConnection::send(const std::vector<std::string>& arguments) {
  // After a time-out the old reply may still arrive and would be taken for the answer to a later
  // command.
  if (broken_) throw StoreError("the connection failed before");
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  // Lengths go along with the pointers, so an argument may hold spaces or zero bytes.
  for (const std::string& argument : arguments) {
    argv.push_back(argument.data());
    lengths.push_back(argument.size());
  }
  RedisReply reply(static_cast<redisReply*>(
      redisCommandArgv(context_.get(), static_cast<int>(argv.size()), argv.data(), lengths.data())));
  if (!reply) {
    broken_ = true;
    throw StoreError(context_->errstr[0] ? context_->errstr : "no reply");
  }
  // At most a line of what the server wrote: it must not fill a log.
  if (reply->type == REDIS_REPLY_ERROR) {
    const std::string_view text(reply->str, reply->len);
    // An error reply is a complete answer, so broken_ stays false and the connection can be used
    // again.
    throw StoreError(std::string(text.substr(0, 200)), true, text.starts_with("NOSCRIPT"));
  }
  return reply;
}

}  // namespace multisoap::redis
