// Headers on every response of the extension that make a browser refuse to frame it, to run script
// that it did not load from here, and to guess content types.
#pragma once

#include <array>
#include <string_view>

namespace multisoap {

struct SecurityHeader {
  std::string_view name;
  std::string_view value;
};

// No inline script is needed by any page: the page script is a built-in file and reads its data from
// attributes. Style attributes are the controls' placement, so inline style stays allowed.
inline constexpr std::array<SecurityHeader, 4> kSecurityHeaders = {{
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
     "frame-ancestors 'none'; form-action 'self'; base-uri 'none'; object-src 'none'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "same-origin"},
}};

}  // namespace multisoap
