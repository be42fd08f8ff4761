/*
 * Builds two complete HTML pages as strings, without touching the response or its status. Inserted
 * text passes through escapeHtml first, since messages and paths can carry characters from the
 * request.
 */
#include "extension/web/LayerErrorPage.h"

#include "extension/web/HostErrors.h"
#include "text/HtmlEscape.h"

namespace multisoap {

std::string layerErrorPage(std::string_view message) {
  const std::string text = escapeHtml(message);
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Error</title></head>\n"
         "<body><h1>Error</h1>\n<p>" + text + "</p>\n</body></html>\n";
}

// The title is escaped once and used for both the title element and the heading.
std::string internalApplicationErrorPage(std::string_view message, std::string_view pathInfo) {
  const std::string title = escapeHtml(host_errors::internalApplicationErrorTitle());
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head>\n<body><h1>" + title + "</h1>\n<p>" + escapeHtml(message) + "</p>\n<p>Path: " +
         escapeHtml(pathInfo) + "</p>\n</body></html>\n";
}

}  // namespace multisoap
