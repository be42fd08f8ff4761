#include "extension/web/SessionList.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extension/web/HostErrors.h"
#include "extension/web/SecurityChecks.h"
#include "extension/web/SessionKey.h"
#include "extension/web/SessionRecord.h"
#include "extension/web/SessionStore.h"
#include "extension/web/SessionStoreCounters.h"

namespace multisoap {

struct SessionList::Impl {
  Impl(SessionListSettings settings, Clock& clock, std::filesystem::path cacheFolder, NewSessionHandler onNewSession,
       MainPageFactory mainPage)
      : settings(std::move(settings)),
        clock(clock),
        cacheFolder(std::move(cacheFolder)),
        onNewSession(std::move(onNewSession)),
        mainPage(std::move(mainPage)) {}

  struct Entry {
    std::shared_ptr<TWebSession> session;
    bool inUse = false;  // bound to a request (or still starting): not idle
    std::size_t textBytes = 0;  // edit-box text charged to the session, its client and the host
    std::uint64_t storedVersion = 0;  // the store's version this host wrote or took last
    std::uint64_t storedPage = 0;     // the page number written last; 0: never written
  };

  // What one client address holds: its live sessions and their text.
  struct ClientShare {
    std::size_t sessions = 0;
    std::size_t textBytes = 0;
  };

  bool timedOut(const TWebSession& session, Clock::time_point now) const {
    return now - session.lastAccess() >= session.timeout();
  }

  // Takes the sessions that match out of the list under the list lock; the caller destroys them
  // after the lock is released.
  template <class Predicate>
  std::vector<std::shared_ptr<TWebSession>> collect(Predicate matches) {
    std::vector<std::shared_ptr<TWebSession>> collected;
    std::lock_guard lock(mutex);
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (matches(it->second)) {
        forget(it->second);
        collected.push_back(std::move(it->second.session));
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
    return collected;
  }

  // A session leaving the list frees its places and its text at once (list lock held).
  void forget(Entry& entry) {
    recharge(entry, 0);
    const auto it = perClient.find(entry.session->clientAddress());
    if (it != perClient.end() && --it->second.sessions == 0) perClient.erase(it);
  }

  // The session's text charge becomes bytes, for its client and the host as well (list lock held).
  void recharge(Entry& entry, std::size_t bytes) {
    if (bytes == entry.textBytes) return;
    ClientShare& client = perClient[entry.session->clientAddress()];
    client.textBytes = client.textBytes - entry.textBytes + bytes;
    textHeld = textHeld - entry.textBytes + bytes;
    entry.textBytes = bytes;
  }

  // A session's text may grow to bytes only within all three bounds (list lock held).
  void requireRoomForText(const Entry& entry, std::size_t bytes) const {
    if (bytes <= entry.textBytes) return;
    if (bytes > settings.maxTextPerSession) throw host_errors::tooMuchTextInSession(settings.maxTextPerSession);
    const std::size_t growth = bytes - entry.textBytes;
    const auto client = perClient.find(entry.session->clientAddress());
    const std::size_t clientText = client == perClient.end() ? 0 : client->second.textBytes;
    if (growth > settings.maxTextPerClient - std::min(clientText, settings.maxTextPerClient)) {
      throw host_errors::tooMuchTextForClient();
    }
    if (growth > settings.maxText - std::min(textHeld, settings.maxText)) throw host_errors::tooMuchText();
  }

  // A start past either limit is refused before anything is made (list lock held).
  void requireRoomFor(const std::string& clientAddress) const {
    if (sessions.size() >= settings.maxSessions) throw host_errors::tooManySessions();
    const auto it = perClient.find(clientAddress);
    if (it != perClient.end() && it->second.sessions >= settings.maxSessionsPerClient) {
      throw host_errors::tooManySessions();
    }
  }

  // The session's own folder in the cache folder; the session makes it only when it is first used.
  std::filesystem::path cacheSubfolderOf(const std::string& id) const {
    return cacheFolder.empty() ? std::filesystem::path() : cacheFolder / id;
  }

  void startBackgroundThreads() {  // list lock held
    if (threadsStarted) return;
    threadsStarted = true;
    expiryThread = std::thread([this] { runEvery(settings.expiryInterval, [this] { owner->expireIdle(); }); });
    cacheThread = std::thread([this] {
      runEvery(settings.cacheCleanInterval, [this] {
        owner->closeIdleServiceConnections();
        owner->cleanCache();
      });
    });
  }

  template <class Pass>
  void runEvery(std::chrono::milliseconds interval, Pass pass) {
    interval = std::max(interval, std::chrono::milliseconds(1));
    std::unique_lock lock(stopMutex);
    while (!stopRequested.wait_for(lock, interval, [this] { return stopping; })) {
      lock.unlock();
      try {
        pass();
      } catch (...) {
        // A failed pass is retried with the next one; the thread must outlive it.
      }
      lock.lock();
    }
  }

  void stopBackgroundThreads() {
    {
      std::lock_guard lock(stopMutex);
      stopping = true;
    }
    stopRequested.notify_all();
    if (expiryThread.joinable()) expiryThread.join();
    if (cacheThread.joinable()) cacheThread.join();
  }

  const SessionListSettings settings;
  Clock& clock;
  const std::filesystem::path cacheFolder;
  const NewSessionHandler onNewSession;
  const MainPageFactory mainPage;
  SessionList* owner = nullptr;

  // The list lock. Guards sessions, perClient, textHeld, leasesOut and threadsStarted. Held for a whole session start
  // (OnNewSession and the page's creation included), for binding, putting back and expiry's collection;
  // never while collected sessions are destroyed. Never held together with stopMutex.
  mutable std::mutex mutex;
  std::unordered_map<std::string, Entry> sessions;
  std::unordered_map<std::string, ClientShare> perClient;  // by client address
  std::size_t textHeld = 0;  // edit-box text charged to all sessions
  std::size_t leasesOut = 0;
  std::condition_variable leaseReturned;
  bool threadsStarted = false;

  // Guards stopping; the background threads sleep on stopRequested between passes.
  std::mutex stopMutex;
  std::condition_variable stopRequested;
  bool stopping = false;
  std::thread expiryThread;
  std::thread cacheThread;
};

SessionLease::SessionLease(SessionList& list, std::shared_ptr<TWebSession> session)
    : list_(&list), session_(std::move(session)) {}

SessionLease::SessionLease(SessionLease&& other) noexcept
    : list_(other.list_), session_(std::move(other.session_)) {}

SessionLease::~SessionLease() {
  if (session_) list_->giveBack(std::move(session_));
}

std::string SessionLease::key() const { return SessionKey{session_->id(), session_->created()}.toString(); }

SessionList::SessionList(SessionListSettings settings, Clock& clock, std::filesystem::path cacheFolder,
                         NewSessionHandler onNewSession, MainPageFactory mainPage)
    : impl_(std::make_unique<Impl>(std::move(settings), clock, std::move(cacheFolder), std::move(onNewSession),
                                   std::move(mainPage))) {
  impl_->owner = this;
  // Rehashing a large list under the list lock would stall every start and request meanwhile.
  impl_->sessions.reserve(std::min<std::size_t>(impl_->settings.maxSessions, 1u << 20));
}

SessionList::~SessionList() {
  handOverToStore();
  impl_->collect([](const Impl::Entry& entry) { return !entry.inUse; }).clear();
  impl_->stopBackgroundThreads();
  // A request still holding a session gives it back to this list, so the list waits for it; then that
  // session ends as well.
  std::vector<std::shared_ptr<TWebSession>> remaining;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->leaseReturned.wait(lock, [this] { return impl_->leasesOut == 0; });
    for (auto& [id, entry] : impl_->sessions) remaining.push_back(std::move(entry.session));
    impl_->sessions.clear();
    impl_->perClient.clear();
    impl_->textHeld = 0;
  }
}

SessionLease SessionList::start(const ClientInfo& client) {
  const auto created = std::chrono::time_point_cast<std::chrono::milliseconds>(impl_->clock.now());
  // The key and the subfolder's name come before the lock: starts are serialised.
  SessionKey key = SessionKey::generate(created);
  std::filesystem::path cacheSubfolder = impl_->cacheSubfolderOf(key.id);

  // Declared before the lock, so that a failed start puts the session back after the lock is released.
  std::optional<SessionLease> lease;
  std::lock_guard lock(impl_->mutex);
  impl_->requireRoomFor(client.address);
  while (impl_->sessions.count(key.id) != 0) {  // 128 random bits: not in this universe, but never share
    key = SessionKey::generate(created);
    cacheSubfolder = impl_->cacheSubfolderOf(key.id);
  }

  auto session = std::make_shared<TWebSession>(key.id, key.created, client.address, client.browser,
                                               impl_->settings.sessionTimeout, std::move(cacheSubfolder));
  impl_->sessions.emplace(key.id, Impl::Entry{session, true});
  ++impl_->perClient[client.address].sessions;
  ++impl_->leasesOut;
  lease.emplace(*this, session);
  impl_->startBackgroundThreads();

  std::unique_ptr<TAppForm> mainForm;
  if (impl_->onNewSession) impl_->onNewSession(*session, mainForm);
  if (clientClassOf(client.browser, impl_->settings.browser32) != TClientClass::html40) {
    throw host_errors::deviceNotSupported();
  }
  session->setPage(mainForm ? std::move(mainForm) : impl_->mainPage());
  return std::move(*lease);
}

SessionLease SessionList::bind(std::string_view key, const ClientInfo& client) {
  const SessionKey::Parsed parsed = SessionKey::parse(key);
  if (parsed.id.empty()) throw host_errors::sessionNotFound();
  // Only a malformed identifying part is named; an unreadable creation time just never matches.
  if (!parsed.idWellFormed) throw host_errors::resourceNotFound(parsed.id);

  {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->sessions.find(parsed.id);
    if (it != impl_->sessions.end()) {
      // Busy sessions are refused at once, never queued.
      if (it->second.inUse) throw host_errors::sessionNotFound();
      const std::shared_ptr<TWebSession>& session = it->second.session;
      checkSessionSecurity(*session, client, impl_->settings.restrictIPs);
      if (!parsed.wellFormed || session->created() != parsed.created) throw host_errors::sessionNotFound();
      // Idle past its timeout means expired, even before the next expiry pass has collected it.
      if (impl_->timedOut(*session, impl_->clock.now())) throw host_errors::sessionNotFound();

      it->second.inUse = true;
      ++impl_->leasesOut;
      return SessionLease(*this, session);
    }
    if (!impl_->settings.store) throw host_errors::sessionNotFound();
  }
  // Not held here: the store's calls run outside the list lock.
  return restore(parsed.id, parsed.created, parsed.wellFormed, client);
}

SessionLease SessionList::restore(const std::string& id, std::chrono::system_clock::time_point created,
                                  bool keyWellFormed, const ClientInfo& client) {
  SessionStore& store = *impl_->settings.store;
  // A host that has just ended shows alive until its heartbeat runs out; its users' next press waits
  // for that, at most. A host that lives keeps its sessions: the press is refused as busy.
  const auto giveUpAt = std::chrono::steady_clock::now() + SessionStore::kHeartbeatLife + SessionStore::kHeartbeatEvery;
  SessionStore::Stored stored;
  std::optional<SessionRecord> record;
  std::unique_ptr<TAppForm> page;
  for (;;) {
    const SessionStore::Found found = store.read(id, stored);
    if (found == SessionStore::Found::absent) throw host_errors::sessionNotFound();
    if (found == SessionStore::Found::unavailable) {
      // A slow store is waited for as long as a gone host would be, each call still bounded.
      if (std::chrono::steady_clock::now() >= giveUpAt) throw host_errors::sessionNotFound();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    record = SessionRecord::fromJson(stored.state);
    if (!record) throw host_errors::sessionNotFound();
    if (record->hasPage && !page) page = impl_->mainPage();
    checkClientSecurity(record->clientAddress, record->browser, page != nullptr && page->BrowserSecurityCheck(),
                        client, impl_->settings.restrictIPs);
    if (!keyWellFormed || record->created != created) throw host_errors::sessionNotFound();
    if (impl_->clock.now() - record->lastAccess >= record->timeout) throw host_errors::sessionNotFound();
    if (!stored.ownerAlive) break;
    if (std::chrono::steady_clock::now() >= giveUpAt) throw host_errors::sessionNotFound();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::size_t textBytes = 0;
  for (const std::string& text : record->editTexts) textBytes += text.size();
  if (textBytes > impl_->settings.maxTextPerSession) throw host_errors::sessionNotFound();

  auto session = std::make_shared<TWebSession>(id, record->created, record->clientAddress, record->browser,
                                               record->timeout, impl_->cacheSubfolderOf(id));
  session->setLastAccess(record->lastAccess);
  session->setPageNumber(record->pageNumber);
  if (page) {
    // A fresh page and SOAP client: only the texts and the endpoint URL come from the store.
    page->restoreEditTexts(record->editTexts);
    if (!page->restoreStoredState(record->pageState)) throw host_errors::sessionNotFound();
    textBytes = page->heldTextBytes();
  }
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->sessions.count(id) != 0) throw host_errors::sessionNotFound();
    impl_->requireRoomFor(record->clientAddress);
  }
  // One host at a time: the take succeeds only while the copy is still the one read, its owner gone.
  std::uint64_t version = stored.version;
  SessionStore::Outcome taken = store.take(id, version);
  while (taken == SessionStore::Outcome::unavailable && std::chrono::steady_clock::now() < giveUpAt) {
    // Not answered: it may have been taken all the same, which the next try (same version) then
    // reports as stale. Refusing is the safe side of that.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    version = stored.version;
    taken = store.take(id, version);
  }
  if (taken != SessionStore::Outcome::done) throw host_errors::sessionNotFound();

  std::optional<SessionLease> lease;
  std::lock_guard lock(impl_->mutex);
  if (impl_->sessions.count(id) != 0) throw host_errors::sessionNotFound();
  impl_->requireRoomFor(record->clientAddress);
  Impl::Entry& entry = impl_->sessions.emplace(id, Impl::Entry{session, true}).first->second;
  entry.storedVersion = version;
  entry.storedPage = record->pageNumber;
  ++impl_->perClient[record->clientAddress].sessions;
  impl_->recharge(entry, textBytes);
  ++impl_->leasesOut;
  lease.emplace(*this, session);
  impl_->startBackgroundThreads();
  // The data slot gets its object as at a start; the page is the one restored.
  std::unique_ptr<TAppForm> ignored;
  if (impl_->onNewSession) impl_->onNewSession(*session, ignored);
  session->setPage(std::move(page));
  ++SessionStoreCounters::instance().restored;
  return std::move(*lease);
}

void SessionList::handOverToStore() {
  if (!impl_->settings.store) return;
  std::vector<std::shared_ptr<TWebSession>> unwritten;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [id, entry] : impl_->sessions) {
      if (!entry.inUse && entry.storedPage != entry.session->pageNumber()) unwritten.push_back(entry.session);
    }
  }
  if (unwritten.empty()) return;
  impl_->settings.store->leaving();
  // A store that is still away fails the first write, and skips the rest at once.
  for (const auto& session : unwritten) {
    try {
      static_cast<void>(writeToStore(*session, session->lastAccess()));
    } catch (...) {
      // Lost with the host, as without a store.
    }
  }
}

bool SessionList::writeToStore(TWebSession& session, Clock::time_point now) {
  std::uint64_t version = 0;
  {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->sessions.find(session.id());
    if (it == impl_->sessions.end() || it->second.session.get() != &session) return true;
    // A press that changed nothing (an outdated page, a refusal) has nothing to write.
    if (it->second.storedPage == session.pageNumber()) return true;
    version = it->second.storedVersion;
  }
  SessionRecord record;
  record.created = session.created();
  record.lastAccess = now;
  record.clientAddress = session.clientAddress();
  record.browser = session.browserType();
  record.timeout = session.timeout();
  record.pageNumber = session.pageNumber();
  if (const TAppForm* page = session.page()) {
    record.hasPage = true;
    record.editTexts = page->editTexts();
    record.pageState = page->storedState();
  }
  const auto ttl = std::chrono::duration_cast<std::chrono::milliseconds>(session.timeout());
  const SessionStore::Outcome outcome = impl_->settings.store->write(session.id(), version, record.pageNumber, record.toJson(), ttl);
  if (outcome == SessionStore::Outcome::stale) return false;
  if (outcome == SessionStore::Outcome::done) {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->sessions.find(session.id());
    if (it != impl_->sessions.end() && it->second.session.get() == &session) {
      it->second.storedVersion = version;
      it->second.storedPage = session.pageNumber();
    }
  }
  return true;  // unavailable: served from memory, written with the next change
}

void SessionList::giveBack(std::shared_ptr<TWebSession> session) {
  const auto now = impl_->clock.now();
  // Measured while the request still holds the session: nobody else touches its page meanwhile.
  const std::size_t textBytes = session->page() != nullptr ? session->page()->heldTextBytes() : 0;
  bool stale = false;
  if (impl_->settings.store) {
    try {
      stale = !writeToStore(*session, now);
    } catch (...) {
      // The store is only a copy: the session goes on from memory.
    }
  }
  std::shared_ptr<TWebSession> dropped;  // destroyed after the lock is released
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->sessions.find(session->id());
  if (it != impl_->sessions.end() && it->second.session == session) {
    if (stale) {
      // Another host took the session meanwhile: this copy is outdated and goes.
      impl_->forget(it->second);
      dropped = std::move(it->second.session);
      impl_->sessions.erase(it);
      ++SessionStoreCounters::instance().staleDropped;
    } else {
      session->setLastAccess(now);
      it->second.inUse = false;
      impl_->recharge(it->second, textBytes);
    }
  }
  // Under the lock: the list's destructor may be waiting for this last lease, and goes on to free
  // the condition variable once it has the lock.
  if (--impl_->leasesOut == 0) impl_->leaseReturned.notify_all();
}

void SessionList::chargeText(const SessionLease& lease, std::size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->sessions.find(lease.session().id());
  if (it == impl_->sessions.end() || it->second.session.get() != &lease.session()) return;
  if (bytes <= it->second.textBytes) return;  // lowered when the lease is given back
  impl_->requireRoomForText(it->second, bytes);
  impl_->recharge(it->second, bytes);
}

std::size_t SessionList::textHeldBy(const std::string& clientAddress) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->perClient.find(clientAddress);
  return it == impl_->perClient.end() ? 0 : it->second.textBytes;
}

std::size_t SessionList::textHeld() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->textHeld;
}

std::size_t SessionList::expireIdle() {
  const auto now = impl_->clock.now();
  auto expired = impl_->collect(
      [&](const Impl::Entry& entry) { return !entry.inUse && impl_->timedOut(*entry.session, now); });
  const std::size_t count = expired.size();
  // An ended session ends in the store as well (a copy another host took stays theirs).
  if (impl_->settings.store) {
    for (const auto& session : expired) impl_->settings.store->remove(session->id());
  }
  expired.clear();  // destroyed outside the list lock
  return count;
}

std::size_t SessionList::cleanCache() {
  namespace fs = std::filesystem;
  if (impl_->cacheFolder.empty()) return 0;
  const auto now = impl_->clock.now();
  std::size_t deleted = 0;
  std::error_code error;
  // Sessions may remove their subfolders meanwhile: every step tolerates a vanished entry.
  for (fs::recursive_directory_iterator it(impl_->cacheFolder, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code entryError;
    if (!it->is_regular_file(entryError)) continue;
    const auto written = it->last_write_time(entryError);
    if (entryError) continue;
    if (now - std::chrono::file_clock::to_sys(written) > impl_->settings.cacheFileAge &&
        fs::remove(it->path(), entryError)) {
      ++deleted;
    }
  }
  return deleted;
}

std::size_t SessionList::closeIdleServiceConnections() {
  const auto now = impl_->clock.now();
  // Taken out under the list lock, so no request can bind the session meanwhile; closed after it.
  std::vector<std::shared_ptr<void>> detached;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& [id, entry] : impl_->sessions) {
      if (entry.inUse || entry.session->page() == nullptr) continue;
      if (now - entry.session->lastAccess() < impl_->settings.serviceIdleTime) continue;
      if (auto connections = entry.session->page()->detachServiceConnections()) {
        detached.push_back(std::move(connections));
      }
    }
  }
  const std::size_t count = detached.size();
  detached.clear();
  return count;
}

std::size_t SessionList::liveCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sessions.size();
}

std::size_t SessionList::idleCount() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count_if(impl_->sessions.begin(), impl_->sessions.end(),
                                                [](const auto& item) { return !item.second.inUse; }));
}

}  // namespace multisoap
