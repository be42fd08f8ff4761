#include "extension/web/ServerControllerBase.h"

#include <system_error>

#include "extension/web/HostErrors.h"
#include "extension/web/SessionStore.h"

namespace multisoap {

TServerControllerBase::TServerControllerBase(StateFolders folders, Clock& clock)
    : folders_(std::move(folders)),
      clock_(&clock),
      errorPage_(std::make_unique<ErrorPage>(settings_.Description, templateFolder())) {}

TServerControllerBase::~TServerControllerBase() {
  // Sessions go first (the list also stops and joins its background threads), then the cache folder.
  // A controller whose set-up failed never owned the folder, so it leaves whatever is there alone.
  const bool ownsCacheFolder = sessions_ != nullptr;
  sessions_.reset();
  if (ownsCacheFolder) {
    std::error_code ignored;
    std::filesystem::remove_all(cacheFolder(), ignored);
  }
}

void TServerControllerBase::setUp(MainPageFactory mainPage) {
  // The stored settings are in place now, the description among them.
  errorPage_ = std::make_unique<ErrorPage>(settings_.Description, templateFolder());

  std::error_code ec;
  std::filesystem::create_directory(cacheFolder(), ec);
  if (ec || !std::filesystem::is_directory(cacheFolder(), ec)) throw Exception(host_errors::cacheDirectory());

  SessionListSettings list;
  list.sessionTimeout = std::chrono::minutes(settings_.SessionTimeout);
  list.restrictIPs = settings_.RestrictIPs;
  list.browser32 = settings_.Browser32;
  list.expiryInterval = settings_.ExpiryInterval;
  list.cacheCleanInterval = settings_.CacheCleanInterval;
  list.maxSessions = settings_.MaxSessions;
  list.maxSessionsPerClient = settings_.MaxSessionsPerClient;
  list.maxTextPerSession = settings_.MaxTextPerSession;
  list.maxTextPerClient = settings_.MaxTextPerClient;
  list.maxText = settings_.MaxText;
  if (settings_.SessionStoreAddress) {
    try {
      list.store = std::make_shared<SessionStore>(*settings_.SessionStoreAddress, settings_.SessionStorePassword,
                                                 settings_.SessionStoreTimeout);
    } catch (const std::exception& error) {
      throw Exception(host_errors::sessionStoreStartFailed(error.what()));
    }
  }
  sessions_ = std::make_unique<SessionList>(list, *clock_, cacheFolder(), OnNewSession, std::move(mainPage));
}

}  // namespace multisoap
