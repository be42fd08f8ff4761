/*
 * Builds complete HTML error pages as strings. The message, path and title go through htmlEscape
 * before they are joined to the fixed markup, so none of them can add tags of its own.
 */
#include "host/LayerErrorPage.h"

#include "host/HostErrors.h"

namespace multisoap {

// Expects raw text: one pass never escapes its own output, but a second call would turn "&lt;"
// into "&amp;lt;". Bytes outside the five cases, UTF-8 sequences included, pass unchanged.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string layerErrorPage(std::string_view message) {
  const std::string text = htmlEscape(message);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Error</title></head>\n"
         "<body><h1>Error</h1>\n<p>" + text + "</p>\n</body></html>\n";
}

std::string internalApplicationErrorPage(std::string_view message, std::string_view pathInfo) {
  const std::string title = htmlEscape(host_errors::internalApplicationErrorTitle());
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head>\n<body><h1>" +
         title + "</h1>\n<p>" + htmlEscape(message) + "</p>\n<p>Path: " + htmlEscape(pathInfo) +
         "</p>\n</body></html>\n";
}

}  // namespace multisoap
