// What the service answers to one HTTP request, before it goes onto the wire.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace multisoap::demo {

inline constexpr char kXmlContentType[] = "text/xml; charset=utf-8";
inline constexpr char kHtmlContentType[] = "text/html; charset=utf-8";
inline constexpr char kTextContentType[] = "text/plain; charset=utf-8";

struct HttpReply {
  unsigned status = 200;
  const char* contentType = kTextContentType;  // one of the constants above, never freed
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond Content-Type
};

}  // namespace multisoap::demo
