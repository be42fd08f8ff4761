#include "extension/web/SessionStore.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "extension/web/HostErrors.h"
#include "extension/web/SessionKey.h"
#include "extension/web/SessionStoreCounters.h"
#include "extension/web/SessionStoreKey.h"

namespace multisoap {
namespace {

constexpr const char* kStoreName = "session store";
constexpr const char* kHostKeyPrefix = "multisoap:host:";
constexpr std::size_t kMostIdleConnections = 32;  // the requests that can run at once

// KEYS[1] the session; ARGV owner, the version last written, state, time to live in ms, page number.
// A copy that another host has written or taken since is stale; none at all is written afresh. A copy
// of ours at a version we do not know holds a write of ours whose answer we never got (it timed out
// and landed all the same): an older page than this one, which replaces it. Such a write that lands
// after a later one finds the newer page, and is dropped.
constexpr const char* kWriteScript = R"lua(
local cur = redis.call('HMGET', KEYS[1], 'version', 'owner', 'page')
if cur[1] then
  if cur[2] ~= ARGV[1] then return -1 end
  if cur[1] ~= ARGV[2] and not (cur[3] and tonumber(ARGV[5]) > tonumber(cur[3])) then return -1 end
end
local next = math.max(tonumber(cur[1] or 0), tonumber(ARGV[2])) + 1
redis.call('HSET', KEYS[1], 'version', next, 'owner', ARGV[1], 'state', ARGV[3], 'page', ARGV[5])
redis.call('PEXPIRE', KEYS[1], ARGV[4])
return next
)lua";

// KEYS[1] the session; ARGV the reader, the heartbeat keys' prefix.
constexpr const char* kReadScript = R"lua(
local cur = redis.call('HMGET', KEYS[1], 'version', 'owner', 'state')
if not cur[1] then return false end
local alive = 0
if cur[2] and cur[2] ~= '' and cur[2] ~= ARGV[1] then alive = redis.call('EXISTS', ARGV[2] .. cur[2]) end
return {cur[1], alive, cur[3] or ''}
)lua";

// KEYS[1] the session; ARGV the taker, the version it read, the heartbeat keys' prefix.
constexpr const char* kTakeScript = R"lua(
local cur = redis.call('HMGET', KEYS[1], 'version', 'owner')
if not cur[1] or cur[1] ~= ARGV[2] then return -1 end
if cur[2] and cur[2] ~= '' and cur[2] ~= ARGV[1] and redis.call('EXISTS', ARGV[3] .. cur[2]) == 1 then return -1 end
local next = tonumber(cur[1]) + 1
redis.call('HSET', KEYS[1], 'version', next, 'owner', ARGV[1])
return next
)lua";

// KEYS[1] the session; ARGV the host that ends it.
constexpr const char* kRemoveScript = R"lua(
if redis.call('HGET', KEYS[1], 'owner') == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0
)lua";

// In the order of SessionStore::Script.
constexpr std::array<const char*, 4> kScripts{kWriteScript, kReadScript, kTakeScript, kRemoveScript};

// A script's SHA1 as the store names it; empty if it cannot be made: then every call sends the text.
std::string scriptSha(const char* body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(body, std::strlen(body), digest, &length, EVP_sha1(), nullptr) != 1) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string sha;
  for (unsigned int i = 0; i < length; ++i) {
    sha.push_back(kHex[digest[i] >> 4]);
    sha.push_back(kHex[digest[i] & 0xF]);
  }
  return sha;
}

std::optional<std::uint64_t> numberOf(const redisReply& reply) {
  if (reply.type == REDIS_REPLY_INTEGER) {
    if (reply.integer < 0) return std::nullopt;
    return static_cast<std::uint64_t>(reply.integer);
  }
  if (reply.type == REDIS_REPLY_STRING) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(reply.str, reply.str + reply.len, value);
    if (error == std::errc() && end == reply.str + reply.len) return value;
  }
  return std::nullopt;
}

// What a versioned script (write, take) answers: the session's new version, or below zero when the
// copy is another host's or newer than the one asked about.
SessionStore::Outcome versionOutcome(const std::optional<redis::RedisReply>& reply, std::uint64_t& version) {
  if (!reply) return SessionStore::Outcome::unavailable;
  if ((*reply)->type == REDIS_REPLY_INTEGER && (*reply)->integer < 0) return SessionStore::Outcome::stale;
  const std::optional<std::uint64_t> next = numberOf(**reply);
  if (!next) return SessionStore::Outcome::unavailable;
  version = *next;
  return SessionStore::Outcome::done;
}

}  // namespace

SessionStore::SessionStore(redis::StoreAddress address, std::string password, std::chrono::milliseconds callTimeout)
    : address_(std::move(address)),
      password_(std::move(password)),
      callTimeout_(callTimeout),
      hostId_(SessionKey::generate(std::chrono::system_clock::now()).id),
      heartbeatKey_(kHostKeyPrefix + hostId_) {
  SessionStoreCounters::instance().configured = true;
  for (std::size_t i = 0; i < kScripts.size(); ++i) scriptShas_[i] = scriptSha(kScripts[i]);
  try {
    redis::RedisConnection connection = connect(callTimeout_);
    connection.command({"SET", heartbeatKey_, "1", "PX", std::to_string(kHeartbeatLife.count())});
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
    SessionStoreCounters::instance().up = true;
  } catch (const redis::StoreError& error) {
    if (error.answered()) throw;  // a wrong password, or no store at that address: the operator must know
    failed(error.what());         // down for now: served from memory until it is back
  }
  heartbeat_ = std::thread([this] { heartbeatLoop(); });
}

SessionStore::~SessionStore() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  if (heartbeat_.joinable()) heartbeat_.join();
  leaving();
  // Without this host's heartbeat its sessions go to whichever host their users reach next.
  static_cast<void>(run({"DEL", heartbeatKey_}, true));
}

redis::RedisConnection SessionStore::connect(std::chrono::milliseconds timeout) const {
  return redis::RedisConnection(address_, password_, timeout, kStoreName);
}

void SessionStore::heartbeatLoop() {
  std::unique_lock lock(stopMutex_);
  while (!stopRequested_.wait_for(lock, kHeartbeatEvery, [this] { return stopping_; })) {
    lock.unlock();
    static_cast<void>(run({"SET", heartbeatKey_, "1", "PX", std::to_string(kHeartbeatLife.count())}, true));
    lock.lock();
  }
}

std::optional<redis::RedisReply> SessionStore::run(const std::vector<std::string>& arguments, bool probe,
                                                   const char* scriptText) {
  std::optional<redis::RedisConnection> connection;
  bool leaving = false;
  {
    std::lock_guard lock(mutex_);
    leaving = leaving_;
    if (!probe && std::chrono::steady_clock::now() < retryAt_) {
      ++SessionStoreCounters::instance().failures;
      return std::nullopt;
    }
    if (!idle_.empty()) {
      connection.emplace(std::move(idle_.back()));
      idle_.pop_back();
    }
  }
  const bool reused = connection.has_value();
  const std::chrono::milliseconds timeout = leaving ? std::max(callTimeout_, kLeavingCallTimeout) : callTimeout_;
  const auto began = std::chrono::steady_clock::now();
  // A store without the script says so (NOSCRIPT); the same call by text loads it for the calls after.
  auto call = [&](redis::RedisConnection& on) {
    try {
      return on.command(arguments);
    } catch (const redis::StoreError& error) {
      if (scriptText == nullptr || !error.scriptMissing()) throw;
      std::vector<std::string> byText = arguments;
      byText[0] = "EVAL";
      byText[1] = scriptText;
      return on.command(byText);
    }
  };
  try {
    if (!connection) connection.emplace(connect(timeout));
    if (reused && leaving) connection->setTimeout(timeout);
    redis::RedisReply reply;
    try {
      reply = call(*connection);
    } catch (const redis::StoreError& error) {
      // A kept connection that a restarted store has closed fails at once: one fresh try, within the bound.
      if (!reused || error.answered() || std::chrono::steady_clock::now() - began > timeout / 5) throw;
      connection.reset();
      connection.emplace(connect(timeout));
      reply = call(*connection);
    }
    std::lock_guard lock(mutex_);
    retryAt_ = {};
    SessionStoreCounters::instance().up = true;
    if (idle_.size() < kMostIdleConnections) idle_.push_back(std::move(*connection));
    return reply;
  } catch (const redis::StoreError& error) {
    if (connection && !connection->broken()) {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kMostIdleConnections) idle_.push_back(std::move(*connection));
    }
    failed(error.what());
    return std::nullopt;
  }
}

std::optional<redis::RedisReply> SessionStore::runScript(Script script, std::vector<std::string> keysAndArguments,
                                                         bool probe) {
  const auto index = static_cast<std::size_t>(script);
  const bool bySha = !scriptShas_[index].empty();
  keysAndArguments.insert(keysAndArguments.begin(),
                          {bySha ? "EVALSHA" : "EVAL", bySha ? scriptShas_[index] : std::string(kScripts[index])});
  return run(keysAndArguments, probe, bySha ? kScripts[index] : nullptr);
}

void SessionStore::leaving() {
  std::lock_guard lock(mutex_);
  retryAt_ = {};
  leaving_ = true;
}

void SessionStore::failed(const std::string& message) {
  ++SessionStoreCounters::instance().failures;
  const auto now = std::chrono::steady_clock::now();
  bool log = false;
  {
    std::lock_guard lock(mutex_);
    SessionStoreCounters::instance().up = false;
    retryAt_ = now + kRetryAfter;
    // The connections kept may all be dead: the next call connects afresh.
    idle_.clear();
    if (now - lastLogged_ >= std::chrono::seconds(1) || lastLogged_ == std::chrono::steady_clock::time_point{}) {
      lastLogged_ = now;
      log = true;
    }
  }
  if (log) {
    const std::string line = host_errors::sessionStoreFailedLine(message);
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) return;
  }
}

SessionStore::Outcome SessionStore::write(const std::string& sessionId, std::uint64_t& version,
                                          std::uint64_t pageNumber, const std::string& state,
                                          std::chrono::milliseconds timeToLive) {
  ++SessionStoreCounters::instance().writes;
  const auto reply = runScript(Script::write, {"1", sessionStoreKey(sessionId), hostId_, std::to_string(version), state,
                                               std::to_string(timeToLive.count()), std::to_string(pageNumber)});
  return versionOutcome(reply, version);
}

SessionStore::Found SessionStore::read(const std::string& sessionId, Stored& stored) {
  ++SessionStoreCounters::instance().reads;
  const auto reply = runScript(Script::read, {"1", sessionStoreKey(sessionId), hostId_, kHostKeyPrefix}, true);
  if (!reply) return Found::unavailable;
  const redisReply& value = **reply;
  if (value.type == REDIS_REPLY_NIL) return Found::absent;
  if (value.type != REDIS_REPLY_ARRAY || value.elements != 3) return Found::absent;
  const std::optional<std::uint64_t> version = numberOf(*value.element[0]);
  const std::optional<std::uint64_t> alive = numberOf(*value.element[1]);
  if (!version || !alive || value.element[2]->type != REDIS_REPLY_STRING) return Found::absent;
  stored.version = *version;
  stored.ownerAlive = *alive != 0;
  stored.state.assign(value.element[2]->str, value.element[2]->len);
  return Found::found;
}

SessionStore::Outcome SessionStore::take(const std::string& sessionId, std::uint64_t& version) {
  ++SessionStoreCounters::instance().takes;
  const auto reply = runScript(
      Script::take, {"1", sessionStoreKey(sessionId), hostId_, std::to_string(version), kHostKeyPrefix}, true);
  return versionOutcome(reply, version);
}

void SessionStore::remove(const std::string& sessionId) {
  ++SessionStoreCounters::instance().removes;
  static_cast<void>(runScript(Script::remove, {"1", sessionStoreKey(sessionId), hostId_}));
}

}  // namespace multisoap
