/*
 * Splits a URL into scheme, host, port and request target, throwing the same invalid-URL error at
 * whichever check fails. The raw text is screened before libcurl parses it, and the extracted
 * parts are then checked one by one. A result is returned only once all checks have passed.
 */
#include "extension/soap/EndpointUrl.h"

#include <algorithm>
#include <charconv>

#include "extension/soap/CurlHandles.h"
#include "extension/soap/SoapErrors.h"
#include "text/AsciiCase.h"

namespace multisoap {

namespace {

// Parts are taken with libcurl's own parser, so that what is validated here is what gets sent.
std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  // A part the URL lacks also ends here, so callers see absence and failure alike as empty.
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK) return {};
  CurlString owned(raw);
  return owned ? std::string(owned.get()) : std::string();
}

// Space counts too; unsigned char keeps UTF-8 bytes above 0x7f from comparing as negative.
bool hasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x21 || c == 0x7f; });
}

}  // namespace

EndpointUrl parseEndpointUrl(std::string_view url) {
  CurlUrlHandle handle(curl_url());
  // Screening comes first because an embedded NUL would cut the text short at c_str().
  if (hasControlCharacters(url) || !handle) throw ESoapHttpError::invalidUrl(url);
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    throw ESoapHttpError::invalidUrl(url);
  }
  EndpointUrl parsed;
  parsed.text = text;
  parsed.scheme = part(handle.get(), CURLUPART_SCHEME);
  std::transform(parsed.scheme.begin(), parsed.scheme.end(), parsed.scheme.begin(), asciiLower);
  parsed.host = part(handle.get(), CURLUPART_HOST);
  // The host comes back percent-decoded, and libcurl lets an escaped DEL through into the Host header.
  if ((parsed.scheme != "http" && parsed.scheme != "https") || parsed.host.empty() ||
      hasControlCharacters(parsed.host)) {
    throw ESoapHttpError::invalidUrl(url);
  }
  // Without an explicit port, https yields "443".
  const std::string port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), parsed.port);
  if (error != std::errc() || end != port.data() + port.size() || parsed.port <= 0 || parsed.port > 65535) {
    throw ESoapHttpError::invalidUrl(url);
  }
  const std::string path = part(handle.get(), CURLUPART_PATH);
  const std::string query = part(handle.get(), CURLUPART_QUERY);
  // The query arrives without its question mark: "/a" and "x=1" give "/a?x=1".
  parsed.target = (path.empty() ? std::string(1, '/') : path) + (query.empty() ? std::string() : '?' + query);
  return parsed;
}

}  // namespace multisoap
