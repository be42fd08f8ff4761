// The framework's server controller: every setting read on the request path, the session list, the
// cache folder. Settings are set before setUp() and read-only afterwards.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "extension/web/BrowserClassifier.h"
#include "extension/web/ClientAddress.h"
#include "extension/web/Clock.h"
#include "extension/web/RequestLimits.h"
#include "extension/web/SessionStore.h"
#include "extension/web/ErrorPage.h"
#include "extension/web/SessionList.h"
#include "extension/web/StateFolders.h"
#include "extension/controls/BrowserType.h"
#include "redis/StoreAddress.h"

namespace multisoap {

enum class TComInitialization { ciNone, ciNormal, ciMultiThreaded };
enum class TExceptionDisplayMode { smAlert, smNewWindow, smSameWindow };
enum class TSessionTrackingMethod { tmURL, tmHiddenForm, tmCookie };
enum class TUnknownBrowserAction { ubReject, ubAccept };
enum class TNonSSLRequest { nsAccept, nsRedirect, nsBlock };

struct ServerControllerSettings {
  // Settings that act: read on the request path or at set-up.
  bool AllowSubFolders = false;
  int CacheExpiry = 2;  // hours
  TComInitialization ComInitialization = TComInitialization::ciNone;
  std::string Description;
  std::string ExecCmd = "EXEC";
  Browser32Behaviour Browser32;
  bool RestrictIPs = false;
  bool ShowResyncWarning = true;
  int SessionTimeout = 10;  // minutes
  std::string StartCmd = "start";

  // Ours: forwarding headers count only from these connections (MULTISOAP_TRUSTED_PROXIES).
  TrustedProxies TrustedProxyList;
  // Ours: live sessions at most, in all and per client address (MULTISOAP_MAX_SESSIONS,
  // MULTISOAP_MAX_SESSIONS_PER_CLIENT); unbounded sessions would let one client exhaust memory.
  std::size_t MaxSessions = 100'000;
  std::size_t MaxSessionsPerClient = 1'000;
  // Ours: bytes of edit-box text held at most by one session, by all sessions of one client address
  // and by all sessions (MULTISOAP_MAX_TEXT_PER_SESSION, MULTISOAP_MAX_TEXT_PER_CLIENT,
  // MULTISOAP_MAX_TEXT): a box keeps its text while a submission leaves its field out, so without a
  // bound a few presses would let one client fill the host's memory.
  std::size_t MaxTextPerSession = kDefaultMaxTextPerSession;
  std::size_t MaxTextPerClient = kDefaultMaxTextPerClient;
  std::size_t MaxText = kDefaultMaxText;
  // Ours: the Redis server that keeps sessions beside memory (MULTISOAP_SESSION_STORE) and its
  // password (from MULTISOAP_SESSION_STORE_PASSWORD_FILE); none: memory only.
  std::optional<redis::StoreAddress> SessionStoreAddress;
  std::string SessionStorePassword;
  std::chrono::milliseconds SessionStoreTimeout = SessionStore::kCallTimeout;
  // Background intervals; shortened only by tests.
  std::chrono::milliseconds ExpiryInterval{60'000};
  std::chrono::milliseconds CacheCleanInterval{15'000};

  // Held only: stored with the component and kept, but read by nothing. Their effects, where they
  // have one here, are fixed in the code (e.g. alerts for exceptions, cookies for sessions, the
  // page's own browser check), or they belong to the stand-alone server variant.
  struct HeldSettings {
    bool AuthBeforeNewSession = false;
    std::string AppName;
    bool CompressionEnabled = false;
    int CompressionLevel = 6;
    bool EnableImageToolbar = false;
    TExceptionDisplayMode ExceptionDisplayMode = TExceptionDisplayMode::smAlert;
    bool HistoryEnabled = true;
    std::string InternalFilesURL = "/";
    int Port = 8888;
    bool ReEntryAutoCreateSession = false;
    int ServerResizeTimeout = 0;
    TSessionTrackingMethod SessionTrackingMethod = TSessionTrackingMethod::tmURL;
    std::set<TBrowserType> SupportedBrowsers;
    TNonSSLRequest NonSSLRequest = TNonSSLRequest::nsAccept;
    int SSLPort = 0;
    int ThreadPoolSize = static_cast<int>(kMaxConcurrentRequests);  // the web request layer's cap
    TUnknownBrowserAction UnknownBrowserAction = TUnknownBrowserAction::ubReject;
    std::string Version = "7.0.13";
  } Held;
};

class TServerControllerBase {
 public:
  virtual ~TServerControllerBase();  // sessions first, then background threads, then the cache folder
  TServerControllerBase(const TServerControllerBase&) = delete;
  TServerControllerBase& operator=(const TServerControllerBase&) = delete;

  const ServerControllerSettings& settings() const { return settings_; }
  const std::filesystem::path& libraryFolder() const { return folders_.library; }
  const std::filesystem::path& cacheFolder() const { return folders_.cache; }
  const std::filesystem::path& templateFolder() const { return folders_.templates; }
  std::filesystem::path filesFolder() const { return folders_.library / "Files"; }
  const ErrorPage& errorPage() const { return *errorPage_; }
  Clock& clock() const { return *clock_; }

  // Valid after setUp().
  SessionList& sessions() { return *sessions_; }

  NewSessionHandler OnNewSession;

  // After the stored settings are loaded: creates the cache folder (throws Exception
  // "Unable to create cache directory."), the session store when one is set (throws Exception when
  // it refuses this host, as for a wrong password) and the session list.
  void setUp(MainPageFactory mainPage);

 protected:
  TServerControllerBase(StateFolders folders, Clock& clock);
  ServerControllerSettings settings_;

 private:
  StateFolders folders_;
  Clock* clock_;
  std::unique_ptr<ErrorPage> errorPage_;
  std::unique_ptr<SessionList> sessions_;
};

}  // namespace multisoap
