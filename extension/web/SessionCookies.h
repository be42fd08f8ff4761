// The two cookies of a session: the session cookie and the cookie-check cookie.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace multisoap {

constexpr std::string_view kSessionCookieName = "MSSESSION";
constexpr std::string_view kCookieCheckCookieName = "MSCOOKIECHECK";

struct CookieContext {
  std::string path;     // the extension's own path
  bool https = false;   // adds Secure
  std::chrono::system_clock::time_point now;
};

// Set-Cookie values. Both HttpOnly and SameSite=Lax.
std::string sessionCookie(std::string_view key, std::chrono::minutes sessionTimeout, const CookieContext& context);
std::string cookieCheckCookie(std::chrono::minutes sessionTimeout, const CookieContext& context);

}  // namespace multisoap
