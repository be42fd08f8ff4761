/*
 * Decides whether a form submission came from the same scheme, host and port that the request
 * itself was addressed to. Both sides are parsed into one normal form, lower case with the port
 * always filled in, so the final comparison is plain string equality. An Origin header settles the
 * matter when present; the fetch-site value is consulted only in its absence. Text that does not
 * parse yields no origin, and so a refusal.
 */
#include "extension/web/SubmissionOrigin.h"

#include "text/AsciiCase.h"
#include "text/Blanks.h"

namespace multisoap {
namespace {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  std::string port;    // digits; the scheme's default when none was written
};

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool allDigits(std::string_view text) {
  // Five digits hold the highest port, 65535. Empty text is refused too, so "host:" with nothing
  // behind the colon does not parse.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "host[:port]" as Host and Origin write it; nullopt for anything else (user info, a path, blanks).
std::optional<Origin> parseAuthority(std::string_view scheme, std::string_view authority) {
  Origin origin;
  origin.scheme = std::string(scheme);
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 address contains colons itself, so the port is looked for only behind the bracket:
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (!allDigits(port)) return std::nullopt;
    }
  } else {
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (!allDigits(port)) return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '/' || c == '@' || c == '?' || c == '#' ||
        c == '\\' || c == ',') {
      return std::nullopt;
    }
  }
  origin.host = lowered(host);
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  // Leading zeros are gone by now, so "0443" equals "443", and under https a bare host equals the
  // same host with ":443". The scheme must arrive in lower case for this choice.
  origin.port = port.empty() ? (scheme == "https" ? "443" : "80") : std::string(port);
  return origin;
}

// "scheme://host[:port]", exactly: a browser serialises an origin so.
std::optional<Origin> parseOrigin(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string scheme = lowered(text.substr(0, separator));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return parseAuthority(scheme, text.substr(separator + 3));
}

bool sameOrigin(const Origin& a, const Origin& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// A fetch from another site or another origin of this site; several values joined by a proxy count
// each.
bool crossFetch(std::string_view fetchSite) {
  std::size_t start = 0;
  while (start <= fetchSite.size()) {
    std::size_t end = fetchSite.find(',', start);
    if (end == std::string_view::npos) end = fetchSite.size();
    const std::string_view token = trimBlanks(fetchSite.substr(start, end - start));
    // Other values and empty pieces are passed over; "same-origin, cross-site" answers true at its
    // second piece.
    if (equalsIgnoringCase(token, "cross-site") || equalsIgnoringCase(token, "same-site")) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool sentByOwnPage(const SubmissionOriginFacts& facts) {
  if (!facts.origin) return !(facts.fetchSite && crossFetch(*facts.fetchSite));
  const std::string scheme = facts.https ? "https" : "http";
  const std::optional<Origin> own =
      parseAuthority(scheme, facts.host.empty() ? facts.serverName + ":" + facts.serverPort : facts.host);
  const std::optional<Origin> sender = parseOrigin(*facts.origin);
  // If the request's own host cannot be parsed, the answer is false as well.
  return own && sender && sameOrigin(*own, *sender);
}

}  // namespace multisoap
