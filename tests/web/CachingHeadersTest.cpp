/*
 * Checks the text of HTTP dates and the choice of caching headers made from a CachingInput. The
 * date tests come first because the header tests expect Expires values in that same format. All
 * times are fixed instants, so no result depends on the clock, and one test changes the process's
 * time zone to show that it has no influence either. The last test adds the header for answers
 * that belong to one session.
 */
#include "extension/web/CachingHeaders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace multisoap {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// Turns Unix seconds into a time point, so at(0) is the epoch and 784111777 is the instant
// 08:49:37 GMT used throughout.
system_clock::time_point at(long long unixSeconds) { return system_clock::time_point(seconds(unixSeconds)); }

TEST(HttpDate, FormatsImfFixdateInGmt) {
  struct Case {
    const char* name;
    system_clock::time_point when;
    const char* expected;
  };
  // The boundary rows catch rounding and calendar slips: 784111777 s plus 999 ms must still print
  // :37, not :38, and 1735689599 is one second before 2025 begins.
  const Case cases[] = {
      {"the classic example", at(784111777), "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"the epoch", at(0), "Thu, 01 Jan 1970 00:00:00 GMT"},
      {"a leap day", at(1709208000), "Thu, 29 Feb 2024 12:00:00 GMT"},
      {"fractions are dropped", at(784111777) + milliseconds(999), "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"last second of a year", at(1735689599), "Tue, 31 Dec 2024 23:59:59 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(httpDate(c.when), c.expected);
  }
}

TEST(HttpDate, DoesNotDependOnTheLocalTimeZone) {
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  std::optional<std::string> saved;
  if (const char* tz = std::getenv("TZ")) saved = tz;
  setenv("TZ", "Pacific/Chatham", 1);  // +12:45 / +13:45: no whole-hour mistake hides
  // Makes the C library read the new TZ; without it a conversion to local time could still use the
  // old zone.
  tzset();
  const std::string date = httpDate(at(784111777));
  // The zone is put back before the result is checked, so later tests in this process see their
  // old setting. A variable that was not set is removed, since an empty TZ is not the same as
  // none.
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(date, "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(CachingHeaders, ExpiresForCacheableResponsesPragmaForTheRest) {
  const system_clock::time_point now = at(784111777);
  struct Case {
    const char* name;
    CachingInput input;
    HeaderList expected;
  };
  // Builds an input around the shared instant. The default expiry of two hours turns 08:49:37 into
  // the expected 10:49:37, and 24 hours moves it to the next day.
  const auto input = [&](bool cacheable, bool hasExpires, bool hasLastModified, bool https, hours expiry = hours(2)) {
    CachingInput in;
    in.cacheable = cacheable;
    in.hasExpires = hasExpires;
    in.hasLastModified = hasLastModified;
    in.https = https;
    in.now = now;
    in.cacheExpiry = expiry;
    return in;
  };
  const Case cases[] = {
      {"cacheable: now plus 2 hours", input(true, false, false, false), {{"Expires", "Sun, 06 Nov 1994 10:49:37 GMT"}}},
      {"cacheable over HTTPS", input(true, false, false, true), {{"Expires", "Sun, 06 Nov 1994 10:49:37 GMT"}}},
      {"cacheable, other expiry", input(true, false, false, false, hours(24)),
       {{"Expires", "Mon, 07 Nov 1994 08:49:37 GMT"}}},
      {"cacheable with its own Expires", input(true, true, false, false), {}},
      {"not cacheable", input(false, false, false, false), {{"Pragma", "no-cache"}}},
      {"not cacheable over HTTPS", input(false, false, false, true), {}},
      {"own last-modified date, cacheable", input(true, false, true, false), {}},
      {"own last-modified date, not cacheable", input(false, false, true, false), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cachingHeaders(c.input), c.expected);
  }
}

TEST(CachingHeaders, ASessionsAnswersArePrivateBesideTheirExpiresOrPragma) {
  // Leaves cacheExpiry unset, so the expected 10:49:37 also fixes the built-in expiry at two
  // hours.
  const auto input = [](bool cacheable, bool hasLastModified, bool https) {
    CachingInput in;
    in.cacheable = cacheable;
    in.hasLastModified = hasLastModified;
    in.https = https;
    in.privateToSession = true;
    in.now = at(784111777);
    return in;
  };
  struct Case {
    const char* name;
    CachingInput input;
    HeaderList expected;
  };
  // "private" comes in addition to the usual choice and stays when that choice adds nothing, as
  // over HTTPS or with a last-modified date.
  const Case cases[] = {
      {"a submission's page", input(true, false, false),
       {{"Cache-Control", "private"}, {"Expires", "Sun, 06 Nov 1994 10:49:37 GMT"}}},
      {"an outdated page", input(false, false, false), {{"Cache-Control", "private"}, {"Pragma", "no-cache"}}},
      {"over HTTPS", input(false, false, true), {{"Cache-Control", "private"}}},
      {"with a last-modified date", input(true, true, false), {{"Cache-Control", "private"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cachingHeaders(c.input), c.expected);
  }
}

}  // namespace
}  // namespace multisoap
