/*
 * Chooses the text after the status code: the given phrase is filtered byte by byte, and a table
 * lookup by code steps in when the filter leaves nothing.
 */
#include "servers/extension-host/ReasonPhrase.h"

#include <boost/beast/http/status.hpp>

#include <algorithm>

namespace multisoap::exthost {

std::string_view standardReasonPhrase(int code) {
  namespace http = boost::beast::http;
  const auto status = http::int_to_status(static_cast<unsigned>(code));
  if (status != http::status::unknown) {
    const auto phrase = http::obsolete_reason(status);
    return {phrase.data(), phrase.size()};
  }
  // A code the library does not know is named by its hundreds: 299 / 100 is 2, "Success". Anything
  // outside 1 to 4 falls to the default.
  switch (code / 100) {
    case 1: return "Informational";
    case 2: return "Success";
    case 3: return "Redirection";
    case 4: return "Client Error";
    default: return "Server Error";
  }
}

std::string reasonPhrase(int code, std::string_view given) {
  std::string phrase;
  phrase.reserve(std::min(given.size(), kMaxReasonPhrase));
  for (const char c : given) {
    const auto byte = static_cast<unsigned char>(c);
    // Dropped bytes do not count towards the limit. "  Not\r\n Found " becomes "Not Found" once
    // the trailing blank goes below.
    if (byte < 0x20 || byte == 0x7f || (c == ' ' && phrase.empty())) continue;
    if (phrase.size() == kMaxReasonPhrase) break;
    phrase += c;
  }
  // For an empty phrase npos + 1 wraps to 0, and erase(0) does nothing.
  phrase.erase(phrase.find_last_not_of(' ') + 1);
  if (phrase.empty()) return std::string(standardReasonPhrase(code));
  return phrase;
}

}  // namespace multisoap::exthost
