// The environment's settings, read once at start-up: what each takes, and what a bad value does.
#include "extension/web/StartupSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "extension/web/StartUp.h"
#include "app/fMainClient1.h"
#include "extension/soap/IdleConnections.h"
#include "extension/soap/TransportTimeouts.h"
#include "tests/web/RuntimeFixture.h"

namespace multisoap {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Feeds a map to StartupSettings in place of the process environment, then checks the parsed
// values, the problem lines for bad ones and what a start does with the result. The callback
// returns null for an unset name, while an empty string counts as a value that was set, which for
// a number is a problem. Its pointers lead into the map's strings, so the map has to live until
// from returns. The runtime tests pass the settings on through StartUpOptions and read the outcome
// from process-wide objects and the error file.
StartupSettings settingsOf(const std::map<std::string, std::string>& environment) {
  return StartupSettings::from([&](const char* name) -> const char* {
    const auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
  });
}

TEST(StartupSettingsTest, NumbersAreWholeDecimalsInTheirRange) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  // The whole text has to be digits: a sign, a space, a unit or a fraction refuses it, while
  // leading zeros are accepted, so 007 gives 7. Both ends of the range belong to it, 1 and 3600
  // pass and 0 and 3601 do not. The long row of nines does not fit 64 bits and has to be refused,
  // not wrapped into range.
  const Case cases[] = {
      {"1", 1},           {"3600", 3600},     {"007", 7},         {"0", std::nullopt},  {"3601", std::nullopt},
      {"-5", std::nullopt}, {"+5", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"5s", std::nullopt},
      {"1.5", std::nullopt}, {"", std::nullopt},  {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(parseSettingNumber(c.text, 1, 3600), c.expected);
  }
}

TEST(StartupSettingsTest, EachVariableSetsItsSetting) {
  const StartupSettings settings = settingsOf({
      {"MULTISOAP_SERVER_HOST", "soap.example:8080"},
      {"MULTISOAP_TRANSPORT_TIMEOUT_SECONDS", "3"},
      {"MULTISOAP_CLOCK_OFFSET_FILE", "/tmp/offset"},
      {"MULTISOAP_EXPIRY_INTERVAL_MS", "250"},
      {"MULTISOAP_CACHE_CLEAN_INTERVAL_MS", "125"},
      {"MULTISOAP_MAX_SESSIONS", "20000"},
      {"MULTISOAP_MAX_SESSIONS_PER_CLIENT", "10001"},
      {"MULTISOAP_MAX_IDLE_SERVICE_CONNECTIONS", "5"},
      {"MULTISOAP_MAX_TEXT_PER_SESSION", "1024"},
      {"MULTISOAP_MAX_TEXT_PER_CLIENT", "2097152"},
      {"MULTISOAP_MAX_TEXT", "1099511627776"},
      {"MULTISOAP_TRUSTED_PROXIES", "127.0.0.1, ::1"},
  });
  EXPECT_EQ(settings.serverHost, "soap.example:8080");
  // The unit comes with the variable, not the value: 3 under a name ending in SECONDS is 3s, and
  // 250 under one ending in MS is 250ms.
  EXPECT_EQ(settings.transportTimeout, 3s);
  EXPECT_EQ(settings.clockOffsetFile, "/tmp/offset");
  EXPECT_EQ(settings.expiryInterval, 250ms);
  EXPECT_EQ(settings.cacheCleanInterval, 125ms);
  EXPECT_EQ(settings.maxSessions, 20'000u);
  EXPECT_EQ(settings.maxSessionsPerClient, 10'001u);
  EXPECT_EQ(settings.maxIdleServiceConnections, 5u);
  EXPECT_EQ(settings.maxTextPerSession, 1024u);
  EXPECT_EQ(settings.maxTextPerClient, 2'097'152u);
  // 1099511627776 is 2 to the power of 40, more than 32 bits hold, so the setting has to be kept
  // in a 64-bit type.
  EXPECT_EQ(settings.maxText, 1ull << 40);
  // Asks for the second entry of the list, which shows that the space after the comma does not
  // become part of the address.
  EXPECT_TRUE(settings.trustedProxies.trusts("::1"));
  EXPECT_TRUE(settings.problems.empty());

  const StartupSettings none = settingsOf({});
  EXPECT_EQ(none.serverHost, "");
  // These are optionals, so the chain tests whether a value is present, not what it is; even a
  // stored zero would count as set. Left empty, they let the code that uses them apply its own
  // default.
  EXPECT_FALSE(none.transportTimeout || none.expiryInterval || none.cacheCleanInterval || none.maxSessions ||
               none.maxSessionsPerClient || none.maxIdleServiceConnections || none.maxTextPerSession ||
               none.maxTextPerClient || none.maxText);
  EXPECT_TRUE(none.clockOffsetFile.empty());
  EXPECT_TRUE(none.trustedProxies.empty());
  EXPECT_TRUE(none.problems.empty());
}

TEST(StartupSettingsTest, ABadNumberIsNamedOnceAndLeavesTheDefault) {
  struct Case {
    const char* name;
    const char* value;
  };
  // Values just outside a range (0 and 3601, or 1023 where 1024 is accepted above), a unit, a
  // sign, a trailing space, and an empty value, which is reported and not taken as unset.
  const Case cases[] = {
      {"MULTISOAP_TRANSPORT_TIMEOUT_SECONDS", "0"}, {"MULTISOAP_TRANSPORT_TIMEOUT_SECONDS", "3601"},
      {"MULTISOAP_EXPIRY_INTERVAL_MS", "10ms"},      {"MULTISOAP_CACHE_CLEAN_INTERVAL_MS", "-5"},
      {"MULTISOAP_MAX_SESSIONS", ""},                {"MULTISOAP_MAX_SESSIONS_PER_CLIENT", "0"},
      {"MULTISOAP_MAX_IDLE_SERVICE_CONNECTIONS", "0"}, {"MULTISOAP_MAX_IDLE_SERVICE_CONNECTIONS", "64 "},
      {"MULTISOAP_MAX_TEXT_PER_SESSION", "1023"},    {"MULTISOAP_MAX_TEXT", "256KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // The good host beside the bad value shows that reading goes on after a problem, and the count
    // of one that the good value draws no complaint.
    const StartupSettings settings = settingsOf({{c.name, c.value}, {"MULTISOAP_SERVER_HOST", "kept:1"}});
    ASSERT_EQ(settings.problems.size(), 1u);
    EXPECT_THAT(settings.problems[0], HasSubstr(std::string(c.name) + "=\"" + c.value + "\" ignored"));
    EXPECT_FALSE(settings.transportTimeout || settings.expiryInterval || settings.cacheCleanInterval ||
                 settings.maxSessions || settings.maxSessionsPerClient || settings.maxIdleServiceConnections ||
                 settings.maxTextPerSession || settings.maxText);
    EXPECT_EQ(settings.serverHost, "kept:1");  // the others are read all the same
  }
  // Only printable text of a value goes into the report.
  const StartupSettings odd = settingsOf({{"MULTISOAP_MAX_SESSIONS", "1\n2\x7f"}});
  ASSERT_EQ(odd.problems.size(), 1u);
  EXPECT_THAT(odd.problems[0], HasSubstr("\"1?2?\""));
}

TEST(StartupSettingsTest, ASessionStoreThatCannotBeUsedAsSetIsNamedAndSessionsStayInMemory) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::string named;   // in the one problem line
    std::string hidden;  // never in it
  };
  // In the second row the report names the password file variable and must not repeat the address,
  // or the password in it would end up in the error file. In the third the address is well formed,
  // yet the unreadable password file drops the whole store, so there is no attempt to go on
  // without the password.
  const Case cases[] = {
      {"not an address", {{"MULTISOAP_SESSION_STORE", "http://127.0.0.1/"}},
       "MULTISOAP_SESSION_STORE=\"http://127.0.0.1/\" ignored: invalid store address", ""},
      {"a password in the address", {{"MULTISOAP_SESSION_STORE", "redis://:secret@127.0.0.1:6379/0"}},
       "MULTISOAP_SESSION_STORE_PASSWORD_FILE", "secret"},
      {"an unreadable password file",
       {{"MULTISOAP_SESSION_STORE", "redis://127.0.0.1:6390/0"},
        {"MULTISOAP_SESSION_STORE_PASSWORD_FILE", "/nonexistent/password"}},
       "MULTISOAP_SESSION_STORE_PASSWORD_FILE=\"/nonexistent/password\" ignored: cannot read the password file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StartupSettings settings = settingsOf(c.environment);
    ASSERT_EQ(settings.problems.size(), 1u);
    EXPECT_THAT(settings.problems[0], HasSubstr(c.named));
    // Every string contains the empty one, so for rows with nothing to hide the negated match
    // would always fail.
    if (!c.hidden.empty()) {
      EXPECT_THAT(settings.problems[0], Not(HasSubstr(c.hidden)));
    }
    EXPECT_FALSE(settings.sessionStore.has_value());
  }
  // In the unix: form the socket path runs up to the question mark and the database number follows
  // as db, here 2.
  const StartupSettings good = settingsOf({{"MULTISOAP_SESSION_STORE", "unix:/run/redis/redis.sock?db=2"}});
  EXPECT_TRUE(good.problems.empty());
  ASSERT_TRUE(good.sessionStore.has_value());
  EXPECT_EQ(good.sessionStore->socketPath, "/run/redis/redis.sock");
  EXPECT_EQ(good.sessionStore->database, 2u);
}

// Adds nothing to the fixture but a name: GoogleTest does not let TEST and TEST_F share one suite
// name, and StartupSettingsTest is already used with TEST.
class StartupSettingsRuntimeTest : public test::RuntimeFixture {};

TEST_F(StartupSettingsRuntimeTest, StartUpReportsABadValueInTheErrorFileAndServesWithTheDefault) {
  StartUpOptions options;
  options.settings = settingsOf({{"MULTISOAP_TRANSPORT_TIMEOUT_SECONDS", "soon"},
                                 {"MULTISOAP_SERVER_HOST", "soap.example:8080"}});
  startRuntime(std::move(options));
  // A bad setting differs from a failed run step: it is written to the same error file, but the
  // start goes on and requests are served.
  EXPECT_TRUE(runtime().serving());
  EXPECT_EQ(transportTimeouts().connect, TransportTimeouts::kDefault);
  EXPECT_EQ(demoServerHost(), "soap.example:8080");
  EXPECT_EQ(test::readFile(folder() / "multisoap.err"),
            "Error: MULTISOAP_TRANSPORT_TIMEOUT_SECONDS=\"soon\" ignored: not a whole number from 1 to 3600; the "
            "default holds\r\n");
  stopRuntime();
}

TEST_F(StartupSettingsRuntimeTest, StartUpBoundsTheIdleServiceConnections) {
  struct Case {
    const char* value;
    std::size_t capacity;
    const char* errorFile;
  };
  const Case cases[] = {
      {"7", 7, ""},
      {"many", IdleConnections::kDefaultCapacity,
       "Error: MULTISOAP_MAX_IDLE_SERVICE_CONNECTIONS=\"many\" ignored: not a whole number from 1 to 1000000; the "
       "default holds\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Neither row expects 1, so a start that left the capacity untouched would fail here. The row
    // with the bad value thus proves that the default is actively set.
    IdleConnections::instance().setCapacity(1);
    // The error file is appended to, so a line from an earlier row would spoil the exact
    // comparison below. For the good value readFile has to give an empty text.
    std::filesystem::remove(folder() / "multisoap.err");
    StartUpOptions options;
    options.settings = settingsOf({{"MULTISOAP_MAX_IDLE_SERVICE_CONNECTIONS", c.value}});
    startRuntime(std::move(options));
    EXPECT_TRUE(runtime().serving());
    EXPECT_EQ(IdleConnections::instance().capacity(), c.capacity);
    EXPECT_EQ(test::readFile(folder() / "multisoap.err"), c.errorFile);
    stopRuntime();
  }
  // The instance is shared by the whole process, so the default is put back for the tests that run
  // after this one.
  IdleConnections::instance().setCapacity(IdleConnections::kDefaultCapacity);
}

}  // namespace
}  // namespace multisoap
