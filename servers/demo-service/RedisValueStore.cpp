/*
 * Keeps the shared string under one Redis key, reached through a pool of connections. Construction
 * checks that the server persists writes and puts the first connection in the pool. After that,
 * getValueReply and set both go through run, which borrows a connection, sends one command and
 * hands the connection back. The mutex covers the pool alone, so calls on different threads wait
 * for Redis in parallel, each on its own connection. Store failures leave the constructor as
 * StoreError but leave a call as SoapFault.
 */
#include "RedisValueStore.h"

#include <utility>

#include "DemoErrors.h"
#include "SoapResponseWriter.h"

namespace multisoap::demo {
namespace {

constexpr const char* kStoreName = "value store";

// CONFIG GET answers with a name and value pair. Any other shape, such as an empty array for a
// setting the server does not know, gives an empty string, which the constructor's comparisons
// then reject.
std::string configValue(RedisConnection& connection, const std::string& name) {
  RedisReply reply = connection.command({"CONFIG", "GET", name});
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements != 2 || reply->element[1]->type != REDIS_REPLY_STRING)
    return {};
  return std::string(reply->element[1]->str, reply->element[1]->len);
}

}  // namespace

RedisValueStore::RedisValueStore(StoreAddress address, std::string password)
    : address_(std::move(address)), password_(std::move(password)) {
  RedisConnection connection(address_, password_, kTimeout, kStoreName);
  connection.command({"PING"});  // a store that wants a password says so here
  std::string appendOnly;
  std::string fsync;
  try {
    appendOnly = configValue(connection, "appendonly");
    fsync = configValue(connection, "appendfsync");
  } catch (const StoreError& error) {
    throw StoreError(storeNotDurableText(address_.text(), error.what()));
  }
  if (appendOnly != "yes" || fsync != "always")
    throw StoreError(storeNotDurableText(address_.text(), "appendonly is \"" + appendOnly + "\", appendfsync \"" +
                                                              fsync + "\""));
  giveBack(std::move(connection));
}

RedisConnection RedisValueStore::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      RedisConnection connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
  }
  // Connecting happens after the lock is released, so a slow server delays this call alone. With
  // one idle connection and three calls at once, two new connections are opened and all three are
  // kept afterwards.
  return RedisConnection(address_, password_, kTimeout, kStoreName);
}

void RedisValueStore::giveBack(RedisConnection connection) {
  if (connection.broken()) return;
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(connection));
}

RedisReply RedisValueStore::run(const std::vector<std::string>& arguments) {
  // The outer try covers take() as well, so a failure to connect becomes the same Fault as a
  // failed command.
  try {
    RedisConnection connection = take();
    RedisReply reply;
    try {
      reply = connection.command(arguments);
    } catch (...) {
      giveBack(std::move(connection));  // kept unless broken
      throw;
    }
    giveBack(std::move(connection));
    return reply;
  } catch (const StoreError& error) {
    throw SoapFault::storeUnavailable(error.what());
  }
}

std::string RedisValueStore::getValueReply() {
  RedisReply reply = run({"GET", kKey});
  // No key yet: the value every service starts with.
  if (reply->type == REDIS_REPLY_NIL) return writeGetValueResponse("");
  if (reply->type != REDIS_REPLY_STRING) throw SoapFault::storeUnavailable(storeOddReplyText(kKey));
  return writeGetValueResponse(std::string(reply->str, reply->len));
}

void RedisValueStore::set(std::string value) {
  RedisReply reply = run({"SET", kKey, value});
  if (reply->type != REDIS_REPLY_STATUS) throw SoapFault::storeUnavailable(storeOddReplyText(kKey));
}

}  // namespace multisoap::demo
