// The live sessions of the process and their one lock; session start, request binding, expiry.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "extension/web/BrowserClassifier.h"
#include "extension/web/Clock.h"
#include "extension/web/WebSession.h"
#include "extension/controls/AppForm.h"

namespace multisoap {

class SessionStore;

// Bytes of edit-box text held at most: 256 KiB a session (a SetValue of a quarter megabyte still
// goes through), 32 MiB for all sessions of one client address, 256 MiB for the host.
constexpr std::size_t kDefaultMaxTextPerSession = 256 * 1024;
constexpr std::size_t kDefaultMaxTextPerClient = 32 * 1024 * 1024;
constexpr std::size_t kDefaultMaxText = 256 * 1024 * 1024;

struct SessionListSettings {
  std::chrono::minutes sessionTimeout{10};
  bool restrictIPs = true;
  Browser32Behaviour browser32;
  std::chrono::milliseconds expiryInterval{60'000};     // background expiry pass
  std::chrono::milliseconds cacheCleanInterval{15'000}; // background cache clean-up pass
  std::chrono::minutes cacheFileAge{10};                // cache files older than this are deleted
  // Live sessions at most, in all and per client address; a start past either is refused.
  std::size_t maxSessions = 100'000;
  std::size_t maxSessionsPerClient = 1'000;
  // Edit-box text held at most, per session, per client address, in all; a press that would grow a
  // session's text past one is refused.
  std::size_t maxTextPerSession = kDefaultMaxTextPerSession;
  std::size_t maxTextPerClient = kDefaultMaxTextPerClient;
  std::size_t maxText = kDefaultMaxText;
  // An idle session's kept-alive service connections are closed after this long (by the clean-up pass).
  std::chrono::milliseconds serviceIdleTime{15'000};
  // Where sessions are kept beside memory, so that another host can take them over; none: memory only.
  std::shared_ptr<SessionStore> store;
};

// OnNewSession: runs under the list lock for each new session, before its first page exists.
using NewSessionHandler = std::function<void(TWebSession& session, std::unique_ptr<TAppForm>& mainForm)>;
using MainPageFactory = std::function<std::unique_ptr<TAppForm>()>;

struct ClientInfo {
  std::string address;
  TBrowserType browser = TBrowserType::brOther;
};

class SessionList;

// A session bound to one request. While it lives the session is in use (not idle, never expires);
// destruction puts it back among the idle sessions with its last access set to now.
class SessionLease {
 public:
  SessionLease(SessionList& list, std::shared_ptr<TWebSession> session);
  SessionLease(SessionLease&&) noexcept;
  SessionLease& operator=(SessionLease&&) = delete;
  ~SessionLease();
  TWebSession& session() const { return *session_; }
  // The key the session cookie carries.
  std::string key() const;

 private:
  SessionList* list_;
  std::shared_ptr<TWebSession> session_;
};

class SessionList {
 public:
  SessionList(SessionListSettings settings, Clock& clock, std::filesystem::path cacheFolder,
              NewSessionHandler onNewSession, MainPageFactory mainPage);
  // Destroys every idle session, then stops and joins the background threads.
  ~SessionList();

  // Under the list lock: creates and enters the session, runs OnNewSession, creates the main page
  // for HTML 4.0 browsers. Other browsers: throws host_errors::deviceNotSupported(); the session stays.
  // Past maxSessions or the client's maxSessionsPerClient: throws host_errors::tooManySessions() and
  // creates nothing. The background threads start with the first session.
  SessionLease start(const ClientInfo& client);

  // Under the list lock: takes the session named by the key out of the idle ones, runs the address and
  // browser checks and the creation-time match. Throws the refusal (sessionNotFound, resourceNotFound,
  // ipMismatch, browserMismatch); a refused request leaves the session as it was.
  // With a store, a session this host does not hold is looked up there, checked the same way, taken
  // over and restored (its page afresh, with the stored texts, page number and endpoint URL).
  SessionLease bind(std::string_view key, const ClientInfo& client);

  // Under the list lock: room for the text the bound session is about to hold (bytes of its edit
  // boxes), charged to it, its client address and the host. Text past maxTextPerSession, or growth
  // that would take its client or the host past theirs, is refused with
  // host_errors::tooMuchTextInSession(), tooMuchTextForClient() or tooMuchText(), and nothing is
  // charged; no more than the session already has charged is never refused. While the lease lives the
  // charge only grows; when it is given back it becomes exactly what the page then holds.
  void chargeText(const SessionLease& lease, std::size_t bytes);

  // Bytes of text charged to one client address, and to all sessions.
  std::size_t textHeldBy(const std::string& clientAddress) const;
  std::size_t textHeld() const;

  // One expiry pass: destroys idle sessions whose last access is at least their timeout ago.
  // Returns how many ended. The background thread calls it every expiryInterval.
  std::size_t expireIdle();

  // One cache clean-up pass: deletes files in the cache folder last written more than cacheFileAge ago.
  // Returns how many were deleted. The background thread calls it every cacheCleanInterval.
  std::size_t cleanCache();

  // Closes the service connections of sessions idle for at least serviceIdleTime; sessions in use are
  // not touched. Returns how many pages gave some up. The clean-up thread calls it before cleanCache().
  std::size_t closeIdleServiceConnections();

  std::size_t liveCount() const;
  std::size_t idleCount() const;

 private:
  friend class SessionLease;
  void giveBack(std::shared_ptr<TWebSession> session);
  SessionLease restore(const std::string& id, std::chrono::system_clock::time_point created, bool keyWellFormed,
                       const ClientInfo& client);
  // After a request that changed the session: its state to the store. False: another host holds it now.
  bool writeToStore(TWebSession& session, Clock::time_point now);
  // Before the list goes: writes each idle session whose last change the store missed (it was slow
  // or away then), so that the host that takes it over goes on from its last page.
  void handOverToStore();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace multisoap
