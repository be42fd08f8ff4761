// The session store: sessions kept in Redis as well as in the host's memory, so that another host can
// take a session over when its own ends. Every call is bounded by kCallTimeout; while the store is
// down or slow, calls fail at once for a while (the host serves from memory), and a failure is logged
// at most once a second.
//
// Ownership: a stored session names the host that holds it and carries a version; every write and
// every take compares and sets both in one Lua script. A host announces that it is alive with a
// heartbeat key of short life; a session whose owner is gone (stopped, killed) or released may be
// taken by any host, one whose owner is alive by none.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "redis/RedisConnection.h"
#include "redis/StoreAddress.h"

namespace multisoap {

class SessionStore {
 public:
  static constexpr std::chrono::milliseconds kCallTimeout{50};
  static constexpr std::chrono::milliseconds kHeartbeatEvery{500};
  static constexpr std::chrono::milliseconds kHeartbeatLife{2000};
  // After a failure, calls are not tried again for this long: a store that hangs must not cost every
  // press its whole time-out.
  static constexpr std::chrono::milliseconds kRetryAfter{1000};
  // The bound of a call once the host is leaving: no press waits on it any more, and what only the
  // host's memory holds reaches the store then or never.
  static constexpr std::chrono::milliseconds kLeavingCallTimeout{1000};

  // Connects once to check the address and the password: a store that answers with an error (a wrong
  // password) throws redis::StoreError; one that cannot be reached is logged, and tried again later.
  SessionStore(redis::StoreAddress address, std::string password,
               std::chrono::milliseconds callTimeout = kCallTimeout);
  // Stops the heartbeat and takes it away, so that other hosts may take this host's sessions at once.
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  enum class Outcome { done, stale, unavailable };

  // Writes a session's state as this host's, if the stored copy is still the version this host wrote
  // last (or there is none), or a copy of this host's with an older page (a write whose answer was
  // lost). On done, version is the new one; stale: another host has taken it.
  Outcome write(const std::string& sessionId, std::uint64_t& version, std::uint64_t pageNumber,
                const std::string& state, std::chrono::milliseconds timeToLive);

  struct Stored {
    std::uint64_t version = 0;
    bool ownerAlive = false;  // held by another host that is alive
    std::string state;
  };
  enum class Found { found, absent, unavailable };
  // read and take are tried even while other calls are skipped: a session not held here has no
  // copy in memory to fall back on.
  Found read(const std::string& sessionId, Stored& stored);

  // Takes the session for this host if it is still at version and its owner is gone or released.
  // On done, version is the new one; stale: changed meanwhile or held by a live host.
  Outcome take(const std::string& sessionId, std::uint64_t& version);

  // Deletes the stored copy, if this host holds it: the session has ended.
  void remove(const std::string& sessionId);

  // The host is about to go: the next call is tried even within kRetryAfter of a failure, and every
  // call from now on has kLeavingCallTimeout (or the call bound, if longer).
  void leaving();

  const std::string& hostId() const { return hostId_; }
  const redis::StoreAddress& address() const { return address_; }

 private:
  // One command on a pooled connection; nullopt when the store is down or skipped for now. A probe
  // (the heartbeat) is tried even then, so that a store that is back is found within a heartbeat.
  // scriptText: for an EVALSHA, the script's text, sent instead (EVAL) to a store that answers NOSCRIPT.
  std::optional<redis::RedisReply> run(const std::vector<std::string>& arguments, bool probe = false,
                                       const char* scriptText = nullptr);
  // The store's Lua scripts, each sent by its SHA1 when it has one (scriptShas_).
  enum class Script { write, read, take, remove };
  // The script by its SHA1 when it has one, else by its text.
  std::optional<redis::RedisReply> runScript(Script script, std::vector<std::string> keysAndArguments,
                                             bool probe = false);
  redis::RedisConnection connect(std::chrono::milliseconds timeout) const;
  void failed(const std::string& message);
  void heartbeatLoop();

  const redis::StoreAddress address_;
  const std::string password_;
  const std::chrono::milliseconds callTimeout_;
  const std::string hostId_;
  const std::string heartbeatKey_;
  std::array<std::string, 4> scriptShas_;  // empty where none could be made

  std::mutex mutex_;  // guards idle_, retryAt_, lastLogged_, leaving_; never held during a command
  std::vector<redis::RedisConnection> idle_;
  std::chrono::steady_clock::time_point retryAt_{};
  std::chrono::steady_clock::time_point lastLogged_{};
  bool leaving_ = false;

  std::mutex stopMutex_;
  std::condition_variable stopRequested_;
  bool stopping_ = false;
  std::thread heartbeat_;
};

}  // namespace multisoap
