/*
 * Turns one HTTP request into the control block an extension is called with, and gathers its
 * answer in memory. The constructor fills the block with pointers into the object's own strings
 * and with static callbacks; run() makes the call, during which the extension reaches the same
 * object through ConnID to read variables and body and to write its response. Head and body may
 * come in either order, and the collected response is handed over only once the call has returned.
 */
#include "servers/extension-host/ExtensionRequest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "servers/extension-host/ExtensionHostErrors.h"
#include "servers/extension-host/ExtensionLibrary.h"
#include "servers/extension-host/ReasonPhrase.h"
#include "text/Blanks.h"

namespace multisoap::exthost {
namespace {

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// "User-Agent" -> "USER_AGENT", the form after "HTTP_".
std::string variableFormOfHeader(std::string_view name) {
  std::string out = upperCase(name);
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// Whether a header's variable form ("User-Agent" -> "USER_AGENT") is the given one, without making it.
bool isHeaderOfVariable(std::string_view name, std::string_view upperName) {
  // Both forms have the same length, since the mapping goes character by character. upperName must
  // already be in upper case: only name is converted.
  if (name.size() != upperName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '-') c = '_';
    if (c != upperName[i]) return false;
  }
  return true;
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL of its string, so '\0' has to be excluded separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Length of a string that the extension passed with an optional count.
std::string_view counted(const char* text, DWORD count) {
  if (text == nullptr) return {};
  // A count of 0 means the text is NUL-terminated; otherwise strnlen stops at the count or at an
  // earlier NUL, whichever comes first.
  return count > 0 ? std::string_view(text, strnlen(text, count)) : std::string_view(text);
}

// Holds because the constructor stores this in ConnID, which the extension passes back to each
// callback.
ExtensionRequest* requestOf(HCONN conn) { return static_cast<ExtensionRequest*>(conn); }

}  // namespace

std::optional<int> parseStatusText(std::string_view text) {
  text = trimBlanks(text);
  if (text.size() < 3) return std::nullopt;
  int code = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    code = code * 10 + (text[i] - '0');
  }
  // The code must end after three digits: "204" and "200 OK" pass, "2000" does not.
  if (text.size() > 3 && text[3] != ' ') return std::nullopt;
  // Informational codes such as 101 are refused too, as run() delivers one final answer.
  if (code < 200 || code > 599) return std::nullopt;
  return code;
}

std::optional<HeaderList> parseResponseHead(std::string_view text, std::string& error) {
  HeaderList fields;
  while (!text.empty()) {
    auto end = text.find('\n');
    // Without a newline, end is npos and substr takes the rest, so a last line lacking its line
    // end still counts.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the blank line that ends the block
    auto colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    // A blank is no token character, so "Name : x" is refused, as is a folded line that starts
    // with a blank.
    if (colon == std::string_view::npos || name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
      error = "header line \"" + std::string(line) + "\"";
      return std::nullopt;
    }
    std::string_view value = trimBlanks(line.substr(colon + 1));
    // Only one '\r' was removed from the line end, so one inside the value is caught here and
    // cannot break the head apart. Where char is signed, c >= 0 lets bytes from 0x80 up pass, as
    // UTF-8 text needs.
    auto isControl = [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7f; };
    if (std::any_of(value.begin(), value.end(), isControl)) {
      error = "control character in header \"" + std::string(name) + "\"";
      return std::nullopt;
    }
    fields.emplace_back(std::string(name), std::string(value));
  }
  // An empty block gives an empty list, which differs from the nullopt of a bad line.
  return fields;
}

ExtensionRequest::ExtensionRequest(RequestFacts facts) : facts_(std::move(facts)) {
  std::memset(&ecb_, 0, sizeof ecb_);
  ecb_.cbSize = sizeof ecb_;
  ecb_.dwVersion = HSE_MAKE_VERSION(HSE_VERSION_MAJOR, HSE_VERSION_MINOR);
  ecb_.ConnID = this;
  ecb_.dwHttpStatusCode = 200;
  // These pointers stay good only while the strings in facts_ are neither changed nor moved, which
  // is one reason the class cannot be copied.
  ecb_.lpszMethod = facts_.method.c_str();
  ecb_.lpszQueryString = facts_.query.c_str();
  ecb_.lpszPathInfo = facts_.pathInfo.c_str();
  ecb_.lpszPathTranslated = pathTranslated_.c_str();
  ecb_.cbTotalBytes = static_cast<DWORD>(facts_.body.size());
  // A body of 100000 bytes gives cbTotalBytes 100000 and cbAvailable 49152; readOffset_ then
  // starts at 49152, leaving 50848 bytes for ReadClient.
  ecb_.cbAvailable = static_cast<DWORD>(std::min(facts_.body.size(), kFirstChunk));
  ecb_.lpbData = reinterpret_cast<unsigned char*>(facts_.body.data());
  // Must be set before its c_str() is taken, since assigning the string afterwards could leave the
  // block with a dangling pointer.
  contentType_ = headerVariable("CONTENT_TYPE");
  ecb_.lpszContentType = contentType_.c_str();
  ecb_.GetServerVariable = &ExtensionRequest::getServerVariable;
  ecb_.WriteClient = &ExtensionRequest::writeClient;
  ecb_.ReadClient = &ExtensionRequest::readClient;
  ecb_.ServerSupportFunction = &ExtensionRequest::serverSupportFunction;
  readOffset_ = ecb_.cbAvailable;
}

// Meant to be called once per object, because it moves the response out at the end.
ExtensionResponse ExtensionRequest::run(const ExtensionLibrary& library) {
  DWORD result = HSE_STATUS_ERROR;
  try {
    result = library.handle(&ecb_);
  } catch (...) {
    // Nothing may cross the C boundary; whatever does counts as a failed request.
    result = HSE_STATUS_ERROR;
  }
  if (result == HSE_STATUS_PENDING) {
    std::fprintf(stderr, "extension-host: %s\n", pendingNotSupported().c_str());
    result = HSE_STATUS_ERROR;
  }
  // The extension writes this buffer itself; the forced terminator keeps the reads below inside
  // it.
  ecb_.lpszLogData[sizeof ecb_.lpszLogData - 1] = '\0';
  bool answered = headerSent_ || !response_.body.empty();
  // The 500 replaces only an empty answer. If the extension sent a head or some body before it
  // failed, that response is returned as it stands.
  if (result == HSE_STATUS_ERROR && !answered) {
    ExtensionResponse failed;
    failed.status = 500;
    failed.reason = standardReasonPhrase(500);
    failed.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    failed.body = extensionFailedBody();
    failed.logNote = ecb_.lpszLogData;
    return failed;
  }
  response_.logNote = ecb_.lpszLogData;
  if (!headerSent_) {
    // No head sent: the status the extension left in the control block, without header fields.
    auto code = static_cast<int>(ecb_.dwHttpStatusCode);
    response_.status = code >= 200 && code <= 599 ? code : 200;
    response_.reason = standardReasonPhrase(response_.status);
  }
  return std::move(response_);
}

std::string ExtensionRequest::headerVariable(std::string_view upperName) const {
  std::string joined;
  // Tracked apart from joined, since a first field with an empty value still needs the separator
  // after it. Two Accept fields "a" and "b" become "a, b"; cookies are joined with "; ", the
  // separator used within a Cookie field.
  bool found = false;
  const char* separator = upperName == "COOKIE" ? "; " : ", ";
  for (const auto& [name, value] : facts_.headers) {
    if (!isHeaderOfVariable(name, upperName)) continue;
    if (found) joined += separator;
    joined += value;
    found = true;
  }
  return joined;
}

bool ExtensionRequest::hasHeaderVariable(std::string_view upperName) const {
  return std::any_of(facts_.headers.begin(), facts_.headers.end(),
                     [&](const auto& header) { return isHeaderOfVariable(header.first, upperName); });
}

std::optional<std::string> ExtensionRequest::serverVariable(std::string_view requested) const {
  const std::string name = upperCase(requested);
  if (name.rfind("HTTP_", 0) == 0) {
    std::string header = name.substr(5);
    // Tells an absent header (nullopt) from one present with an empty value, which
    // headerVariable() alone would both return as "".
    if (!hasHeaderVariable(header)) return std::nullopt;
    return headerVariable(header);
  }
  if (name == "SCRIPT_NAME") return facts_.scriptName;
  if (name == "PATH_INFO") return facts_.pathInfo;
  if (name == "URL") return facts_.scriptName + facts_.pathInfo;
  if (name == "QUERY_STRING") return facts_.query;
  if (name == "REQUEST_METHOD") return facts_.method;
  if (name == "CONTENT_TYPE") return contentType_;
  if (name == "CONTENT_LENGTH") return std::to_string(facts_.body.size());
  if (name == "REMOTE_ADDR" || name == "REMOTE_HOST") return facts_.remoteAddress;
  if (name == "REMOTE_PORT") return std::to_string(facts_.remotePort);
  if (name == "LOCAL_ADDR") return facts_.localAddress;
  if (name == "SERVER_NAME") return facts_.serverName;
  if (name == "SERVER_PORT") return std::to_string(facts_.serverPort);
  if (name == "SERVER_PORT_SECURE") return std::string(facts_.https ? "1" : "0");
  if (name == "SERVER_PROTOCOL") return facts_.protocol;
  if (name == "SERVER_SOFTWARE") return std::string("extension-host");
  if (name == "GATEWAY_INTERFACE") return std::string("CGI/1.1");
  if (name == "HTTPS") return std::string(facts_.https ? "ON" : "OFF");
  if (name == "PATH_TRANSLATED") return pathTranslated_;
  // Known but empty, so the extension's call succeeds with "" instead of failing as for an unknown
  // name.
  if (name == "AUTH_TYPE" || name == "REMOTE_USER" || name == "LOGON_USER") return std::string();
  if (name == "ALL_HTTP") {
    std::string all;
    for (const auto& [header, value] : facts_.headers)
      all += "HTTP_" + variableFormOfHeader(header) + ":" + value + "\n";
    return all;
  }
  if (name == "ALL_RAW") {
    // Keeps the names as sent: "User-Agent: x" stays so here, while ALL_HTTP gives
    // "HTTP_USER_AGENT:x".
    std::string all;
    for (const auto& [header, value] : facts_.headers) all += header + ": " + value + "\r\n";
    return all;
  }
  return std::nullopt;
}

BOOL ExtensionRequest::getServerVariable(HCONN conn, const char* name, void* buffer, DWORD* size) {
  if (conn == nullptr || name == nullptr || size == nullptr) return FALSE;
  auto value = requestOf(conn)->serverVariable(name);
  if (!value) {
    *size = 0;
    return FALSE;
  }
  // The size counts the terminating NUL, so "GET" needs 4. A buffer that is null or too small gets
  // FALSE with the needed size, so the extension can ask again; an unknown name gets FALSE with 0.
  DWORD needed = static_cast<DWORD>(value->size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return FALSE;
  }
  std::memcpy(buffer, value->c_str(), needed);
  *size = needed;
  return TRUE;
}

BOOL ExtensionRequest::writeClient(HCONN conn, const void* buffer, DWORD* bytes, DWORD) {
  if (conn == nullptr || bytes == nullptr) return FALSE;
  // Checked before the buffer, so an empty write succeeds even with a null pointer.
  if (*bytes == 0) return TRUE;
  if (buffer == nullptr) return FALSE;
  // Only appended in memory, so the extension may reuse its buffer as soon as the call returns.
  requestOf(conn)->response_.body.append(static_cast<const char*>(buffer), *bytes);
  return TRUE;
}

BOOL ExtensionRequest::readClient(HCONN conn, void* buffer, DWORD* size) {
  if (conn == nullptr || size == nullptr) return FALSE;
  ExtensionRequest& request = *requestOf(conn);
  const std::string& body = request.facts_.body;
  // readOffset_ never passes the body's size, so the subtraction cannot wrap. At the end of the
  // body count is 0, and the call returns TRUE with size 0.
  std::size_t count = std::min<std::size_t>(*size, body.size() - request.readOffset_);
  if (count > 0 && buffer == nullptr) return FALSE;
  if (count > 0) std::memcpy(buffer, body.data() + request.readOffset_, count);
  request.readOffset_ += count;
  *size = static_cast<DWORD>(count);
  return TRUE;
}

BOOL ExtensionRequest::serverSupportFunction(HCONN conn, DWORD request, void* buffer, DWORD*, DWORD* dataType) {
  if (conn == nullptr) return FALSE;
  ExtensionRequest& self = *requestOf(conn);
  switch (request) {
    case HSE_REQ_SEND_RESPONSE_HEADER_EX: {
      auto* info = static_cast<const HSE_SEND_HEADER_EX_INFO*>(buffer);
      if (info == nullptr) return FALSE;
      return self.sendHeader(counted(info->pszStatus, info->cchStatus), counted(info->pszHeader, info->cchHeader));
    }
    case HSE_REQ_SEND_RESPONSE_HEADER:
      // The older form: the status text in the buffer, the header block in place of the data type.
      return self.sendHeader(counted(static_cast<const char*>(buffer), 0),
                             counted(reinterpret_cast<const char*>(dataType), 0));
    // Nothing to release: the request ends when HttpExtensionProc returns, as pending requests are
    // not supported.
    case HSE_REQ_DONE_WITH_SESSION:
      return TRUE;
    default:
      return FALSE;
  }
}

// Checks the status and the whole header block before it changes any member, so after a refused
// head the extension can still send a valid one.
bool ExtensionRequest::sendHeader(std::string_view status, std::string_view headerText) {
  if (headerSent_) {
    std::fprintf(stderr, "extension-host: %s\n", badResponseHeader("a second response head").c_str());
    return false;
  }
  int code = 200;
  std::string_view phrase;  // none: the standard one
  // A blank status falls back to the code in the control block if that lies in 200 to 599, else to
  // 200.
  if (!trimBlanks(status).empty()) {
    auto parsed = parseStatusText(status);
    if (!parsed) {
      std::fprintf(stderr, "extension-host: %s\n", badResponseHeader("status \"" + std::string(status) + "\"").c_str());
      return false;
    }
    code = *parsed;
    // parseStatusText() has accepted the text, so it holds at least three characters; "404 Not
    // here" leaves " Not here".
    phrase = trimBlanks(status).substr(3);
  } else if (ecb_.dwHttpStatusCode >= 200 && ecb_.dwHttpStatusCode <= 599) {
    code = static_cast<int>(ecb_.dwHttpStatusCode);
  }
  std::string error;
  auto fields = parseResponseHead(headerText, error);
  if (!fields) {
    std::fprintf(stderr, "extension-host: %s\n", badResponseHeader(error).c_str());
    return false;
  }
  headerSent_ = true;
  response_.status = code;
  response_.reason = reasonPhrase(code, phrase);
  response_.headers = std::move(*fields);
  // Written back so that the control block agrees with the head that was accepted.
  ecb_.dwHttpStatusCode = static_cast<DWORD>(code);
  return true;
}

}  // namespace multisoap::exthost
