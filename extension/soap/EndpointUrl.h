// An endpoint URL taken apart, as the transport will use it.
#pragma once

#include <string>
#include <string_view>

namespace multisoap {

struct EndpointUrl {
  std::string text;    // as given
  std::string scheme;  // "http" or "https", lower case
  std::string host;
  int port = 0;        // the scheme's default when the URL names none
  std::string target;  // path and query, "/" when empty
};

// Throws ESoapHttpError::invalidUrl for anything but a well-formed http or https URL.
EndpointUrl parseEndpointUrl(std::string_view url);

}  // namespace multisoap
