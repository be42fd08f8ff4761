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
    if (phrase.size() == kMaxReasonPhrase) break;
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    phrase += c;
  }
  const auto first = phrase.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string(standardReasonPhrase(code));
  phrase.erase(0, first);
  phrase.erase(phrase.find_last_not_of(" \t") + 1);
  return phrase;
}

}  // namespace multisoap::exthost
