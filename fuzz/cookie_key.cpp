// libFuzzer target: the session key on its way back from a browser. Any Cookie header and any key text
// parse without harm; a key the product formats, appended to any header, is found again (unless the
// header names the cookie first) and parses back to itself.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzChecks.h"
#include "extension/web/SessionCookies.h"
#include "extension/web/SessionKey.h"
#include "extension/web/WebRequest.h"

namespace {

using multisoap::SessionKey;
using multisoap::fuzz::require;
using multisoap::web_request_detail::findCookie;

void checkParsedKey(std::string_view text) {
  const SessionKey::Parsed parsed = SessionKey::parse(text);
  require(std::string_view(text).starts_with(parsed.id), "the identifying part is not the text's start");
  require(!parsed.wellFormed || parsed.idWellFormed, "well formed with a malformed identifying part");
  if (!parsed.wellFormed) return;
  // A readable key names a time the key format can carry again.
  const SessionKey again{parsed.id, parsed.created};
  const SessionKey::Parsed reparsed = SessionKey::parse(again.toString());
  require(reparsed.wellFormed && reparsed.id == parsed.id && reparsed.created == parsed.created,
          "a readable key does not survive formatting");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The input as a whole Cookie header, and as a key by itself.
  checkParsedKey(input);
  for (std::string_view name : {multisoap::kSessionCookieName, multisoap::kCookieCheckCookieName}) {
    const std::optional<std::string> value = findCookie(input, name);
    if (!value) continue;
    require(input.find(*value) != std::string_view::npos, "a cookie value that the header does not hold");
    checkParsedKey(*value);
  }

  // A fresh key at a creation time taken from the input, behind whatever the browser sent before it.
  std::int64_t nanoseconds = 0;
  std::memcpy(&nanoseconds, data, std::min(size, sizeof nanoseconds));
  nanoseconds &= std::numeric_limits<std::int64_t>::max();  // the clock is past its epoch
  const auto created = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanoseconds)));
  const SessionKey key = SessionKey::generate(created);
  const std::string text = key.toString();
  const SessionKey::Parsed parsed = SessionKey::parse(text);
  require(parsed.wellFormed && parsed.id == key.id && parsed.created == key.created,
          "a generated key does not parse back to itself");

  const std::optional<std::string> before = findCookie(input, multisoap::kSessionCookieName);
  const std::string header = std::string(input) + "; " + std::string(multisoap::kSessionCookieName) + "=" + text;
  const std::optional<std::string> found = findCookie(header, multisoap::kSessionCookieName);
  require(found == (before ? before : std::optional<std::string>(text)),
          "the session cookie appended to a header is not the one found");
  return 0;
}
