/*
 * Sets up the server controller: its settings, its new-session handler and the factory that makes
 * it. The constructor lays down the fixed values first, then takes the trusted proxies and a few
 * overrides from the environment. The environment is read only during construction, so a later
 * change to a variable has no effect on an existing controller.
 */
#include "host/ServerControllerClient1.h"

#include <charconv>
#include <cstdlib>
#include <optional>

#include "host/ServerControllerRegistry.h"
#include "host/uUserSessionClient1.h"

namespace multisoap {
namespace {

// The stored form of the component "ServerController", in its own order, over the defaults.
void loadStoredSettings(ServerControllerSettings& s) {
  // Settings not assigned here, such as ExpiryInterval and MaxSessions, keep the defaults they
  // already have.
  s.AuthBeforeNewSession = false;
  s.AllowSubFolders = false;
  s.AppName = "multisoap";
  s.CacheExpiry = 2;
  s.ComInitialization = TComInitialization::ciMultiThreaded;
  s.CompressionEnabled = false;
  s.CompressionLevel = 6;
  s.Description = "multisoap SOAP client";
  s.EnableImageToolbar = false;
  s.ExceptionDisplayMode = TExceptionDisplayMode::smAlert;
  s.ExecCmd = "EXEC";
  s.HistoryEnabled = false;
  s.InternalFilesURL = "/";
  s.Browser32.Netscape4As32 = true;
  s.Browser32.Netscape6As32 = true;
  s.Browser32.IExplorer4As32 = true;
  s.Port = 5004;
  s.ReEntryAutoCreateSession = false;
  s.RestrictIPs = true;
  s.ServerResizeTimeout = 0;
  s.SessionTrackingMethod = TSessionTrackingMethod::tmCookie;
  s.ShowResyncWarning = true;
  s.SessionTimeout = 10;
  s.StartCmd = "start";
  s.SupportedBrowsers = {TBrowserType::brIE, TBrowserType::brNetscape7, TBrowserType::brOpera,
                         TBrowserType::brNetscape6};
  s.NonSSLRequest = TNonSSLRequest::nsAccept;
  s.SSLPort = 0;
  // The same number as kMaxConcurrentRequests in host/RequestLimits.h; change both together.
  s.ThreadPoolSize = 32;
  s.UnknownBrowserAction = TUnknownBrowserAction::ubReject;
  s.Version = "7.0.13";
}

// Gives a value only for a whole positive number: "250" is 250 ms, while "250ms" stops the parse
// before the end and counts as unset. Empty, zero, negative and overflowing text does too.
std::optional<std::chrono::milliseconds> millisecondsFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  long long ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

// The type is unsigned, so from_chars refuses "-1" instead of wrapping it to a huge count. Zero is
// refused as well and so cannot set a limit of no sessions.
std::optional<std::size_t> countFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  std::size_t count = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (ec != std::errc() || end != text.data() + text.size() || count == 0) return std::nullopt;
  return count;
}

}  // namespace

TServerController::TServerController(std::filesystem::path libraryFolder, Clock& clock)
    : TServerControllerBase(std::move(libraryFolder), clock) {
  loadStoredSettings(settings_);
  settings_.TrustedProxyList = TrustedProxies::fromEnvironment();
  // Test seam: tests over HTTP shorten the background passes (60 s expiry, 15 s cache clean-up) with
  // MULTISOAP_EXPIRY_INTERVAL_MS and MULTISOAP_CACHE_CLEAN_INTERVAL_MS; unset, the stored values hold.
  if (auto ms = millisecondsFromEnvironment("MULTISOAP_EXPIRY_INTERVAL_MS")) settings_.ExpiryInterval = *ms;
  // Each variable stands alone: an invalid one leaves its own setting untouched and the others
  // still apply.
  if (auto ms = millisecondsFromEnvironment("MULTISOAP_CACHE_CLEAN_INTERVAL_MS")) settings_.CacheCleanInterval = *ms;
  // Benchmarks that start many sessions from one address raise the session limits.
  if (auto count = countFromEnvironment("MULTISOAP_MAX_SESSIONS")) settings_.MaxSessions = *count;
  if (auto count = countFromEnvironment("MULTISOAP_MAX_SESSIONS_PER_CLIENT")) settings_.MaxSessionsPerClient = *count;
  // The handler captures this controller by pointer, so it must not be called once the controller
  // is destroyed.
  OnNewSession = [this](TWebSession& session, std::unique_ptr<TAppForm>& mainForm) {
    ServerControllerBaseNewSession(session, mainForm);
  };
}

void TServerController::ServerControllerBaseNewSession(TWebSession& ASession, std::unique_ptr<TAppForm>& VMainForm) {
  // VMainForm stays empty: the session's first page is the registered main page.
  static_cast<void>(VMainForm);
  // Each session gets an object of its own, handed over with its ownership, so sessions share no
  // user data through it.
  ASession.setData(std::make_unique<TUserSession>());
}

// Only registers the factory; no controller exists yet. ExtensionRuntime initialises its units
// before it asks for a controller, so the factory is in place by then.
void initializeServerControllerClient1() {
  registerServerControllerClass([](const std::filesystem::path& libraryFolder, Clock& clock) {
    return std::unique_ptr<TServerControllerBase>(std::make_unique<TServerController>(libraryFolder, clock));
  });
}

}  // namespace multisoap
