// The settings the environment gives at start-up, read once into one place. They are mostly test
// and benchmark seams (an operator has no need of them): unset, the stored setting or built-in
// default holds; a bad value is reported in problems and the default holds as well.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/web/ClientAddress.h"
#include "redis/StoreAddress.h"

namespace multisoap {

struct StartupSettings {
  // MULTISOAP_SERVER_HOST: host[:port] of the demonstration server in the page's endpoint URLs.
  std::string serverHost;
  // MULTISOAP_TRANSPORT_TIMEOUT_SECONDS (1 to 3600): the SOAP transport's connect and stall time.
  std::optional<std::chrono::seconds> transportTimeout;
  // MULTISOAP_CLOCK_OFFSET_FILE: the clock runs ahead by the seconds written in this file.
  std::filesystem::path clockOffsetFile;
  // MULTISOAP_EXPIRY_INTERVAL_MS, MULTISOAP_CACHE_CLEAN_INTERVAL_MS: the background passes.
  std::optional<std::chrono::milliseconds> expiryInterval;
  std::optional<std::chrono::milliseconds> cacheCleanInterval;
  // MULTISOAP_MAX_SESSIONS, MULTISOAP_MAX_SESSIONS_PER_CLIENT: live sessions at most.
  std::optional<std::size_t> maxSessions;
  std::optional<std::size_t> maxSessionsPerClient;
  // MULTISOAP_MAX_IDLE_SERVICE_CONNECTIONS: kept-alive service connections waiting between calls, in all.
  std::optional<std::size_t> maxIdleServiceConnections;
  // MULTISOAP_MAX_TEXT_PER_SESSION, MULTISOAP_MAX_TEXT_PER_CLIENT, MULTISOAP_MAX_TEXT: bytes of edit-box
  // text that sessions hold at most: one session, all sessions of one client address, all of the host.
  std::optional<std::size_t> maxTextPerSession;
  std::optional<std::size_t> maxTextPerClient;
  std::optional<std::size_t> maxText;
  // MULTISOAP_SESSION_STORE: the Redis server that keeps sessions beside the host's memory
  // (redis://HOST[:PORT][/DB] or unix:/PATH[?db=DB]); none: sessions live in memory only.
  std::optional<redis::StoreAddress> sessionStore;
  // MULTISOAP_SESSION_STORE_PASSWORD_FILE: the first line of that file is the store's password. Only
  // the password is kept, never shown.
  std::string sessionStorePassword;
  // How long one store call may take (a seam: sanitizer builds of the tests run several times slower).
  std::optional<std::chrono::milliseconds> sessionStoreTimeout;
  // MULTISOAP_TRUSTED_PROXIES: comma-separated addresses whose forwarding headers count.
  TrustedProxies trustedProxies;
  // MULTISOAP_CACHE_FOLDER, MULTISOAP_ERROR_FILE, MULTISOAP_TEMPLATES_FOLDER: where the Cache folder,
  // the error file and the Templates folder go instead of beside the library (empty: beside it).
  // Operator settings for an installed, read-only library folder; see StateFolders.
  std::filesystem::path cacheFolder;
  std::filesystem::path errorFile;
  std::filesystem::path templatesFolder;

  // One line for each value that was set but could not be taken; start-up writes them to the error file.
  std::vector<std::string> problems;

  // The variables by name; null for an unset one.
  using Lookup = std::function<const char*(const char* name)>;
  static StartupSettings fromEnvironment();
  static StartupSettings from(const Lookup& lookup);
};

// The one number parser of the settings: decimal digits only (no sign, blanks or unit), from
// least to most; nullopt for anything else.
std::optional<std::uint64_t> parseSettingNumber(std::string_view text, std::uint64_t least, std::uint64_t most);

}  // namespace multisoap
