// The value in one key of a Redis server, so that every instance of the service reads and writes the
// same string. A SetValue is answered once Redis has written it to its append-only file with fsync
// (appendfsync always), which start-up checks. Connections are kept for reuse, one per call at a time.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "redis/RedisConnection.h"
#include "redis/StoreAddress.h"
#include "ValueStore.h"

namespace multisoap::demo {

using redis::RedisConnection;
using redis::RedisReply;
using redis::StoreAddress;
using redis::StoreError;

class RedisValueStore : public ValueStore {
 public:
  static constexpr const char* kKey = "multisoap:value";
  static constexpr std::chrono::milliseconds kTimeout{2000};

  // Connects once and checks that an acknowledged write is durable; throws StoreError otherwise.
  RedisValueStore(StoreAddress address, std::string password);

  std::string getValueReply() override;
  void set(std::string value) override;

 private:
  RedisConnection take();
  void giveBack(RedisConnection connection);
  // One command on a kept or new connection; a failure becomes the call's SOAP Fault.
  RedisReply run(const std::vector<std::string>& arguments);

  const StoreAddress address_;
  const std::string password_;
  std::mutex mutex_;  // guards idle_; never held during a command
  std::vector<RedisConnection> idle_;
};

}  // namespace multisoap::demo
