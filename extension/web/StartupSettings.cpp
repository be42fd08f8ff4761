/*
 * Gathers the start-up variables into one StartupSettings. A Reader fetches each through the
 * caller's lookup function, so the real environment and a substitute take the same path. Numbers
 * go through parseSettingNumber; a refused one adds a line to problems, leaves its field as it
 * was, and reading goes on. The session store is read apart, because an unreadable password file
 * also discards an address already accepted.
 */
#include "extension/web/StartupSettings.h"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "extension/web/HostErrors.h"
#include "extension/soap/TransportTimeouts.h"
#include "redis/PasswordFile.h"
#include "redis/RedisConnection.h"

namespace multisoap {
namespace {

constexpr std::uint64_t kLongestIntervalMs = 24ull * 60 * 60 * 1000;  // a day: beyond that, surely a typo
// Far past any service's connection limit: beyond that the setting would bound nothing.
constexpr std::uint64_t kMostIdleServiceConnections = 1'000'000;

// Keeps references only, so it must not outlive the lookup and the settings it was made with.
class Reader {
 public:
  Reader(const StartupSettings::Lookup& lookup, StartupSettings& settings) : lookup_(lookup), settings_(settings) {}

  // The variable's text; null when unset.
  const char* text(const char* name) const { return lookup_(name); }

  // Unset gives nullopt silently, a refused value gives nullopt and a problem line, so callers
  // need only test the result. A variable set to empty text counts as refused.
  std::optional<std::uint64_t> number(const char* name, std::uint64_t least, std::uint64_t most) {
    const char* value = text(name);
    if (value == nullptr) return std::nullopt;
    const std::optional<std::uint64_t> parsed = parseSettingNumber(value, least, most);
    if (!parsed) settings_.problems.push_back(host_errors::badSetting(name, value, least, most));
    return parsed;
  }

 private:
  const StartupSettings::Lookup& lookup_;
  StartupSettings& settings_;
};

// A store that cannot be used as set is left out, with its reason: sessions then live in memory only.
void readSessionStore(const Reader& read, StartupSettings& settings) {
  // Both texts are fetched before either is used, so a lookup must not hand out one buffer that
  // its next call overwrites.
  const char* address = read.text("MULTISOAP_SESSION_STORE");
  const char* passwordFile = read.text("MULTISOAP_SESSION_STORE_PASSWORD_FILE");
  // Empty counts as unset here, without a problem line; a password file named without an address
  // is then not opened.
  if (address == nullptr || *address == '\0') return;
  try {
    settings.sessionStore = redis::parseStoreAddress(address);
  } catch (const redis::BadStoreAddress& error) {
    // An address with a password in it is never repeated into a file.
    settings.problems.push_back(error.passwordInAddress()
                                    ? host_errors::badSettingText("MULTISOAP_SESSION_STORE", "(hidden)",
                                                                  host_errors::sessionStorePasswordInAddress())
                                    : host_errors::badSettingText("MULTISOAP_SESSION_STORE", address, error.what()));
    return;
  }
  // An address alone is enough: the store is kept and its password stays empty.
  if (passwordFile == nullptr) return;
  try {
    settings.sessionStorePassword = redis::readPasswordFile(passwordFile);
  } catch (const redis::StoreError& error) {
    settings.problems.push_back(
        host_errors::badSettingText("MULTISOAP_SESSION_STORE_PASSWORD_FILE", passwordFile, error.what()));
    // Takes back the address stored above, so that the store is not used without the password that
    // was asked for.
    settings.sessionStore.reset();
  }
}

}  // namespace

std::optional<std::uint64_t> parseSettingNumber(std::string_view text, std::uint64_t least, std::uint64_t most) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  // from_chars stops at the first non-digit without an error, so end must be checked too: "50ms"
  // yields 50 with end at the "m" and is refused. A number too large for 64 bits comes back as an
  // error. Leading zeros pass, "007" giving 7.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Both bounds are themselves allowed: with 1 to 1000, "1000" is taken and "1001" refused.
  if (value < least || value > most) return std::nullopt;
  return value;
}

StartupSettings StartupSettings::fromEnvironment() {
  return from([](const char* name) -> const char* { return std::getenv(name); });
}

StartupSettings StartupSettings::from(const Lookup& lookup) {
  StartupSettings settings;
  Reader read(lookup, settings);

  // Set to empty, this leaves the same empty string as when unset.
  if (const char* host = read.text("MULTISOAP_SERVER_HOST")) settings.serverHost = host;
  if (auto seconds = read.number("MULTISOAP_TRANSPORT_TIMEOUT_SECONDS", 1,
                                 static_cast<std::uint64_t>(TransportTimeouts::kLongest.count()))) {
    settings.transportTimeout = std::chrono::seconds(*seconds);
  }
  if (const char* file = read.text("MULTISOAP_CLOCK_OFFSET_FILE")) settings.clockOffsetFile = file;
  if (auto ms = read.number("MULTISOAP_EXPIRY_INTERVAL_MS", 1, kLongestIntervalMs)) {
    settings.expiryInterval = std::chrono::milliseconds(*ms);
  }
  if (auto ms = read.number("MULTISOAP_CACHE_CLEAN_INTERVAL_MS", 1, kLongestIntervalMs)) {
    settings.cacheCleanInterval = std::chrono::milliseconds(*ms);
  }
  // The 32-bit maximum, 4294967295, fits a std::size_t even where that type has only 32 bits.
  constexpr std::uint64_t kMostSessions = std::numeric_limits<std::uint32_t>::max();
  if (auto count = read.number("MULTISOAP_MAX_SESSIONS", 1, kMostSessions)) settings.maxSessions = *count;
  if (auto count = read.number("MULTISOAP_MAX_SESSIONS_PER_CLIENT", 1, kMostSessions)) {
    settings.maxSessionsPerClient = *count;
  }
  if (auto count = read.number("MULTISOAP_MAX_IDLE_SERVICE_CONNECTIONS", 1, kMostIdleServiceConnections)) {
    settings.maxIdleServiceConnections = *count;
  }
  // Below a kilobyte no page could be used; above a terabyte, surely a typo.
  constexpr std::uint64_t kLeastText = 1024;
  // 2 to the 40th, 1099511627776 bytes; the ull suffix is needed because the shift would overflow
  // a 32-bit int.
  constexpr std::uint64_t kMostText = 1ull << 40;
  if (auto bytes = read.number("MULTISOAP_MAX_TEXT_PER_SESSION", kLeastText, kMostText)) {
    settings.maxTextPerSession = *bytes;
  }
  if (auto bytes = read.number("MULTISOAP_MAX_TEXT_PER_CLIENT", kLeastText, kMostText)) {
    settings.maxTextPerClient = *bytes;
  }
  if (auto bytes = read.number("MULTISOAP_MAX_TEXT", kLeastText, kMostText)) settings.maxText = *bytes;
  readSessionStore(read, settings);
  // Read even when no store is set or it was left out, so a bad value is still reported.
  if (auto ms = read.number("MULTISOAP_SESSION_STORE_TIMEOUT_MS", 1, 1000)) {
    settings.sessionStoreTimeout = std::chrono::milliseconds(*ms);
  }
  if (const char* proxies = read.text("MULTISOAP_TRUSTED_PROXIES")) {
    settings.trustedProxies = TrustedProxies::parse(proxies);
  }
  // The three paths are kept as given, relative ones included; StateFolders::from makes them
  // absolute.
  if (const char* folder = read.text("MULTISOAP_CACHE_FOLDER")) settings.cacheFolder = folder;
  if (const char* file = read.text("MULTISOAP_ERROR_FILE")) settings.errorFile = file;
  if (const char* folder = read.text("MULTISOAP_TEMPLATES_FOLDER")) settings.templatesFolder = folder;
  return settings;
}

}  // namespace multisoap
