// Whether a submission was sent by the application's own page: a page of another site, or of
// another port of the same host (same-site, so SameSite=Lax lets the cookies travel), must not press
// a user's buttons.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace multisoap {

struct SubmissionOriginFacts {
  std::optional<std::string> origin;     // the Origin header, if sent
  std::optional<std::string> fetchSite;  // the Sec-Fetch-Site header, if sent
  bool https = false;                    // the scheme the browser used to reach us
  std::string host;                      // the Host header; empty: serverName and serverPort count
  std::string serverName;
  std::string serverPort;
};

// The page's own origin is the scheme the browser used, with the host and port it asked for (the Host
// header, which a proxy in front passes on as the browser sent it). An Origin header must name exactly
// that ("null" and anything unreadable do not); without one, a Sec-Fetch-Site of "cross-site" or
// "same-site" gives the request away. A request with neither (an old browser, a script) passes.
bool sentByOwnPage(const SubmissionOriginFacts& facts);

}  // namespace multisoap
