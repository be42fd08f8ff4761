/*
 * Reads a request out of the ISAPI control block and turns its raw text into strings, cookies and
 * form fields. Fields the block carries directly, such as the method, are preferred, and the
 * server-variable callback is the fallback. A form passes through three stages: the method and
 * content type are checked, the body is gathered from the block and then from the client, and the
 * complete text is split and decoded. Nothing is cached, so repeated calls ask the server again,
 * and the body is meant to be read once, because ReadClient consumes it.
 */
#include "extension/web/WebRequest.h"

#include <algorithm>
#include <vector>

#include "extension/web/HostErrors.h"
#include "text/AsciiCase.h"
#include "text/Blanks.h"
#include "text/PercentDecoding.h"
#include "text/Utf8.h"

namespace multisoap {

namespace web_request_detail {

FormFields decodeFormBody(std::string_view body) {
  FormFields fields;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of a name or value.
    // "a=1&&b" gives a with "1" and b with an empty value; the empty piece between the ampersands
    // is skipped.
    const std::string_view pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string_view name = pair.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
      fields.emplace_back(validUtf8(percentDecode(name, true)), validUtf8(percentDecode(value, true)));
    }
    start = end + 1;
  }
  return fields;
}

namespace {

// Calls found(value) for every cookie of that name, in order, until it returns false.
template <class Found>
void forEachCookie(std::string_view header, std::string_view name, Found found) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view item = trimBlanks(header.substr(start, end - start));
    const std::size_t eq = item.find('=');
    // An item without "=" has no name to compare and is skipped.
    if (eq != std::string_view::npos && item.substr(0, eq) == name) {
      std::string_view value = item.substr(eq + 1);
      // One pair of enclosing quotes is removed. The size test keeps a lone quote, which is both
      // front and back, from being cut as a pair.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (!found(value)) return;
    }
    start = end + 1;
  }
}

}  // namespace

std::optional<std::string> findCookie(std::string_view header, std::string_view name) {
  std::optional<std::string> first;
  forEachCookie(header, name, [&](std::string_view value) {
    first = std::string(value);
    // Returning false ends the walk, so a later cookie of the same name cannot replace the first.
    return false;
  });
  return first;
}

std::size_t countCookies(std::string_view header, std::string_view name) {
  std::size_t count = 0;
  forEachCookie(header, name, [&](std::string_view) {
    ++count;
    return true;
  });
  return count;
}

}  // namespace web_request_detail

std::optional<std::string> TWebRequest::serverVariable(const char* name) const {
  if (ecb_.GetServerVariable == nullptr) return std::nullopt;
  std::vector<char> buffer(256);
  // A failed call reports the size it needs, and the buffer grows to that: a value needing 700
  // bytes fails at 256, then succeeds at 700 with length 699. The attempts are bounded in case the
  // reported size keeps rising.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (ecb_.GetServerVariable(ecb_.ConnID, name, buffer.data(), &size) != FALSE) {
      // A reported size of zero or beyond the buffer counts as an empty value, so the subtraction
      // cannot wrap and no byte past the buffer is read.
      const std::size_t length = size > 0 && size <= buffer.size() ? size - 1 : 0;  // size counts the NUL
      return std::string(buffer.data(), length);
    }
    if (size <= buffer.size()) return std::nullopt;  // unknown variable
    buffer.resize(size);
  }
  return std::nullopt;
}

std::string TWebRequest::serverVariableOr(const char* name, std::string_view fallback) const {
  std::optional<std::string> value = serverVariable(name);
  return value ? std::move(*value) : std::string(fallback);
}

std::string TWebRequest::method() const {
  if (ecb_.lpszMethod != nullptr) return ecb_.lpszMethod;
  return serverVariableOr("REQUEST_METHOD");
}

std::string TWebRequest::pathInfo() const {
  if (ecb_.lpszPathInfo != nullptr) return ecb_.lpszPathInfo;
  return serverVariableOr("PATH_INFO");
}

std::string TWebRequest::scriptName() const { return serverVariableOr("SCRIPT_NAME"); }
std::string TWebRequest::remoteAddress() const { return serverVariableOr("REMOTE_ADDR"); }
std::string TWebRequest::userAgent() const { return serverVariableOr("HTTP_USER_AGENT"); }
std::string TWebRequest::header(const char* variableName) const { return serverVariableOr(variableName); }

bool TWebRequest::https() const { return equalsIgnoringCase(serverVariableOr("HTTPS"), "ON"); }

std::optional<std::string> TWebRequest::cookie(std::string_view name) const {
  return web_request_detail::findCookie(serverVariableOr("HTTP_COOKIE"), name);
}

std::size_t TWebRequest::cookieCount(std::string_view name) const {
  return web_request_detail::countCookies(serverVariableOr("HTTP_COOKIE"), name);
}

FormFields TWebRequest::formFields() const {
  if (!equalsIgnoringCase(method(), "POST")) return {};
  std::string contentType = ecb_.lpszContentType != nullptr ? ecb_.lpszContentType : serverVariableOr("CONTENT_TYPE");
  // Parameters such as "; charset=UTF-8" are cut off before the comparison; without a semicolon
  // the whole text stays.
  contentType = contentType.substr(0, contentType.find(';'));
  while (!contentType.empty() && contentType.back() == ' ') contentType.pop_back();
  if (!equalsIgnoringCase(contentType, "application/x-www-form-urlencoded")) return {};
  return web_request_detail::decodeFormBody(readBody());
}

std::string TWebRequest::readBody() const {
  const std::size_t total = ecb_.cbTotalBytes;
  // The announced length is checked before the reserve below, so an oversized announcement costs
  // no memory.
  if (total > kMaxFormBody) throw host_errors::requestTooLarge();
  const std::size_t available = std::min<std::size_t>(ecb_.cbAvailable, total);
  std::string body;
  body.reserve(total);
  if (available > 0 && ecb_.lpbData != nullptr) body.assign(reinterpret_cast<const char*>(ecb_.lpbData), available);
  char chunk[16 * 1024];
  // The block may hold only the start of the body. With 40000 bytes announced and 10000 at hand,
  // full reads would bring 16384 and then 13616.
  while (body.size() < total) {
    if (ecb_.ReadClient == nullptr) throw host_errors::requestIncomplete();
    DWORD size = static_cast<DWORD>(std::min(sizeof chunk, total - body.size()));
    // A successful read of zero bytes means the client stopped early; without this test the loop
    // would not end.
    if (ecb_.ReadClient(ecb_.ConnID, chunk, &size) == FALSE || size == 0) throw host_errors::requestIncomplete();
    body.append(chunk, std::min<std::size_t>(size, total - body.size()));
  }
  return body;
}

}  // namespace multisoap
