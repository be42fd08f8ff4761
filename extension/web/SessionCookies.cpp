#include "extension/web/SessionCookies.h"

#include "extension/web/CachingHeaders.h"

namespace multisoap {
namespace {

// The path comes from the web server, but a ';' or a line break in it would end the attribute or the
// header; such bytes are percent-encoded.
std::string cookiePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == ';' || c == ',' || c == ' ') {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out.empty() ? "/" : out;
}

// Both cookies are for the server only (HttpOnly: the page's script never reads them) and stay off
// cross-site posts (SameSite=Lax); over HTTPS they never travel in the clear (Secure).
std::string cookie(std::string_view name, std::string_view value, std::chrono::seconds lifetime,
                   const CookieContext& context) {
  std::string text;
  text.append(name).append("=").append(value);
  text.append("; Path=").append(cookiePath(context.path));
  text.append("; Expires=").append(httpDate(context.now + lifetime));
  text.append("; Max-Age=").append(std::to_string(lifetime.count()));
  text.append("; HttpOnly; SameSite=Lax");
  if (context.https) text.append("; Secure");
  return text;
}

}  // namespace

std::string sessionCookie(std::string_view key, std::chrono::minutes sessionTimeout, const CookieContext& context) {
  return cookie(kSessionCookieName, key, sessionTimeout, context);
}

std::string cookieCheckCookie(std::chrono::minutes sessionTimeout, const CookieContext& context) {
  return cookie(kCookieCheckCookieName, "1", std::chrono::hours(24) + sessionTimeout, context);
}

}  // namespace multisoap
