/*
 * Compares the session cookie and the cookie-check cookie, character by character, with the
 * expected header values for a fixed time, so attribute order and spacing count as well.
 */
#include "extension/web/SessionCookies.h"

#include <gtest/gtest.h>

namespace multisoap {
namespace {

using namespace std::chrono_literals;

// Tue, 22 Dec 2026 15:00:00 GMT
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1'797'951'600)};

TEST(SessionCookies, ExactSetCookieValues) {
  struct Case {
    std::string name;
    CookieContext context;
    std::string session;
    std::string check;
  };
  // Expires and Max-Age must agree: 10 minutes give 600 s and 15:10:00, and the check cookie lasts
  // a day longer, 86,400 + 600 = 87,000 s. In the last case the semicolon, space, CR and LF become
  // %3B, %20, %0D and %0A, so the path cannot start a new attribute or header line.
  const Case cases[] = {
      {"plain HTTP", {"/multisoap", false, kNow},
       "MSSESSION=k-1; Path=/multisoap; Expires=Tue, 22 Dec 2026 15:10:00 GMT; Max-Age=600; HttpOnly; SameSite=Lax",
       "MSCOOKIECHECK=1; Path=/multisoap; Expires=Wed, 23 Dec 2026 15:10:00 GMT; Max-Age=87000; HttpOnly; "
       "SameSite=Lax"},
      {"HTTPS adds Secure", {"/multisoap", true, kNow},
       "MSSESSION=k-1; Path=/multisoap; Expires=Tue, 22 Dec 2026 15:10:00 GMT; Max-Age=600; HttpOnly; SameSite=Lax; "
       "Secure",
       "MSCOOKIECHECK=1; Path=/multisoap; Expires=Wed, 23 Dec 2026 15:10:00 GMT; Max-Age=87000; HttpOnly; "
       "SameSite=Lax; Secure"},
      {"separators in the path cannot end the attribute", {"/a;b c\r\n", false, kNow},
       "MSSESSION=k-1; Path=/a%3Bb%20c%0D%0A; Expires=Tue, 22 Dec 2026 15:10:00 GMT; Max-Age=600; HttpOnly; "
       "SameSite=Lax",
       "MSCOOKIECHECK=1; Path=/a%3Bb%20c%0D%0A; Expires=Wed, 23 Dec 2026 15:10:00 GMT; Max-Age=87000; HttpOnly; "
       "SameSite=Lax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sessionCookie("k-1", 10min, c.context), c.session);
    EXPECT_EQ(cookieCheckCookie(10min, c.context), c.check);
  }
}

TEST(SessionCookies, LifetimesFollowTheSessionTimeout) {
  // With a one-minute timeout the check cookie gets 86,400 + 60 = 86,460 s, so neither lifetime is
  // a constant.
  const CookieContext context{"/x", false, kNow};
  EXPECT_EQ(sessionCookie("k", 1min, context),
            "MSSESSION=k; Path=/x; Expires=Tue, 22 Dec 2026 15:01:00 GMT; Max-Age=60; HttpOnly; SameSite=Lax");
  EXPECT_EQ(cookieCheckCookie(1min, context),
            "MSCOOKIECHECK=1; Path=/x; Expires=Wed, 23 Dec 2026 15:01:00 GMT; Max-Age=86460; HttpOnly; SameSite=Lax");
}

}  // namespace
}  // namespace multisoap
