/*
 * Builds the framework's server controller for this application and registers a factory for it.
 * Settings come in three layers, each overriding the one before: the framework's defaults, the
 * stored values, then what the start-up settings carry. The constructor also hooks the new-session
 * event, through which a new session receives its user data object. Registration creates no
 * controller; that happens when the factory is called.
 */
#include "app/ServerControllerClient1.h"

#include "extension/web/ServerControllerRegistry.h"
#include "app/uUserSessionClient1.h"

namespace multisoap {
namespace {

// The stored form of the component "ServerController", in its own order, over the defaults.
void loadStoredSettings(ServerControllerSettings& s) {
  // Settings not assigned here, such as MaxSessions and ExpiryInterval, keep the framework's
  // defaults unless the constructor overrides them.
  s.Held.AuthBeforeNewSession = false;
  s.AllowSubFolders = false;
  s.Held.AppName = "multisoap";
  s.CacheExpiry = 2;
  s.ComInitialization = TComInitialization::ciMultiThreaded;
  s.Held.CompressionEnabled = false;
  s.Held.CompressionLevel = 6;
  s.Description = "multisoap SOAP client";
  s.Held.EnableImageToolbar = false;
  s.Held.ExceptionDisplayMode = TExceptionDisplayMode::smAlert;
  s.ExecCmd = "EXEC";
  s.Held.HistoryEnabled = false;
  s.Held.InternalFilesURL = "/";
  s.Browser32.Netscape4As32 = true;
  s.Browser32.Netscape6As32 = true;
  s.Browser32.IExplorer4As32 = true;
  s.Held.Port = 5004;
  s.Held.ReEntryAutoCreateSession = false;
  s.RestrictIPs = true;
  s.Held.ServerResizeTimeout = 0;
  s.Held.SessionTrackingMethod = TSessionTrackingMethod::tmCookie;
  s.ShowResyncWarning = true;
  s.SessionTimeout = 10;
  s.StartCmd = "start";
  s.Held.SupportedBrowsers = {TBrowserType::brIE, TBrowserType::brNetscape7, TBrowserType::brOpera,
                              TBrowserType::brNetscape6};
  s.Held.NonSSLRequest = TNonSSLRequest::nsAccept;
  s.Held.SSLPort = 0;
  // Taken from the shared constant instead of a literal, so a change to that limit carries over to
  // the pool.
  s.Held.ThreadPoolSize = static_cast<int>(kMaxConcurrentRequests);
  s.Held.UnknownBrowserAction = TUnknownBrowserAction::ubReject;
  s.Held.Version = "7.0.13";
}

}  // namespace

TServerController::TServerController(StateFolders folders, Clock& clock, const StartupSettings& startup)
    : TServerControllerBase(std::move(folders), clock) {
  loadStoredSettings(settings_);
  settings_.TrustedProxyList = startup.trustedProxies;
  // Guarded settings change only when a value is present, so an explicit zero still overrides. The
  // proxy list and the session store's address and password are copied unconditionally, even when
  // empty.
  if (startup.expiryInterval) settings_.ExpiryInterval = *startup.expiryInterval;
  if (startup.cacheCleanInterval) settings_.CacheCleanInterval = *startup.cacheCleanInterval;
  if (startup.maxSessions) settings_.MaxSessions = *startup.maxSessions;
  if (startup.maxSessionsPerClient) settings_.MaxSessionsPerClient = *startup.maxSessionsPerClient;
  if (startup.maxTextPerSession) settings_.MaxTextPerSession = *startup.maxTextPerSession;
  if (startup.maxTextPerClient) settings_.MaxTextPerClient = *startup.maxTextPerClient;
  if (startup.maxText) settings_.MaxText = *startup.maxText;
  settings_.SessionStoreAddress = startup.sessionStore;
  settings_.SessionStorePassword = startup.sessionStorePassword;
  if (startup.sessionStoreTimeout) settings_.SessionStoreTimeout = *startup.sessionStoreTimeout;
  // The closure holds this, so the controller must stay at its address for as long as the event
  // can fire.
  OnNewSession = [this](TWebSession& session, std::unique_ptr<TAppForm>& mainForm) {
    ServerControllerBaseNewSession(session, mainForm);
  };
}

void TServerController::ServerControllerBaseNewSession(TWebSession& ASession, std::unique_ptr<TAppForm>& VMainForm) {
  // VMainForm stays empty: the session's first page is the registered main page.
  static_cast<void>(VMainForm);
  // Ownership passes to the session with the pointer.
  ASession.setData(std::make_unique<TUserSession>());
}

void initializeServerControllerClient1() {
  registerServerControllerClass([](const StateFolders& folders, Clock& clock, const StartupSettings& startup) {
    return std::unique_ptr<TServerControllerBase>(std::make_unique<TServerController>(folders, clock, startup));
  });
}

}  // namespace multisoap
