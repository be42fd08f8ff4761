/*
 * Collects the parts of an answer and sends them through the ISAPI control block, head first and
 * then the body. The body has one source at a time, either a string or an open file, and setting
 * one discards the other. Nothing reaches the client until send, so a half-built answer can still
 * be reset and replaced. The head is assembled at that moment from the stored values, with line
 * breaks removed either on storing or on assembling.
 */
#include "extension/web/WebResponse.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "extension/web/SecurityHeaders.h"
#include "text/AsciiCase.h"

namespace multisoap {

namespace {
// Header names and values come from our own code, but a CR or LF would split the head: drop them.
std::string headerSafe(std::string text) {
  // The text around a removed break is joined: "a\r\nX: 1" becomes "aX: 1", still one line.
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  return text;
}
}  // namespace

std::string reasonPhrase(int statusCode) {
  switch (statusCode) {
    case 200: return "OK";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

void TWebResponse::setStatus(int code, std::string reason) {
  statusCode_ = code;
  reason_ = headerSafe(std::move(reason));
}

void TWebResponse::addHeader(std::string name, std::string value) {
  headers_.emplace_back(headerSafe(std::move(name)), headerSafe(std::move(value)));
}

// Looks only at what addHeader stored; the content type, the cookies and the fixed security
// headers are not found here.
bool TWebResponse::hasHeader(std::string_view name) const {
  return std::any_of(headers_.begin(), headers_.end(), [&](const auto& header) {
    return equalsIgnoringCase(header.first, name);
  });
}

TWebResponse::TWebResponse(EXTENSION_CONTROL_BLOCK& ecb) : ecb_(ecb) {}

std::string& TWebResponse::bodyToFill() {
  // Dropping the file matters as much as clearing the text, because send prefers an open file over
  // the string.
  body_.clear();
  bodyFile_.reset();
  bodyFileSize_ = 0;
  return body_;
}

void TWebResponse::setBody(std::string body) {
  body_ = std::move(body);
  bodyFile_.reset();
  bodyFileSize_ = 0;
}

void TWebResponse::setBodyFile(UniqueFd file, std::uint64_t size) {
  body_.clear();
  bodyFile_ = std::move(file);
  bodyFileSize_ = size;
}

void TWebResponse::reset() {
  statusCode_ = 200;
  reason_ = "OK";
  contentType_ = "text/html; charset=utf-8";
  headers_.clear();
  cookies_.clear();
  setBody({});
}

std::string TWebResponse::statusText() const { return std::to_string(statusCode_) + " " + reason_; }

std::string TWebResponse::headerBlock() const {
  std::string block;
  // An empty content type leaves the line out. This value and the cookies are stored as given, so
  // they are cleaned here, whereas addHeader has already cleaned its own.
  if (!contentType_.empty()) block += "Content-Type: " + headerSafe(contentType_) + "\r\n";
  // Whatever answers the request, an error or the layer's refusal included.
  for (const auto& [name, value] : kSecurityHeaders) {
    block.append(name).append(": ").append(value).append("\r\n");
  }
  for (const auto& [name, value] : headers_) block += name + ": " + value + "\r\n";
  for (const std::string& cookie : cookies_) block += "Set-Cookie: " + headerSafe(cookie) + "\r\n";
  block += "\r\n";
  return block;
}

bool TWebResponse::write(const char* data, std::size_t size) {
  while (size > 0) {
    if (ecb_.WriteClient == nullptr) return false;
    // WriteClient may take less than offered and reports how much in count, so the loop moves on
    // by that amount. A body of 2.5 MiB needs at least three calls. Zero bytes taken counts as
    // failure, as the loop would otherwise never finish.
    DWORD count = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    if (ecb_.WriteClient(ecb_.ConnID, data, &count, HSE_IO_SYNC) == FALSE || count == 0) return false;
    const std::size_t done = std::min<std::size_t>(count, size);
    data += done;
    size -= done;
  }
  return true;
}

bool TWebResponse::send() {
  if (sent_) return false;
  // Marked before anything goes out, so a failed attempt is not repeated: part of the head or body
  // may already have left. reset does not clear this mark.
  sent_ = true;
  ecb_.dwHttpStatusCode = static_cast<DWORD>(statusCode_);
  // The info structure holds bare pointers into these two strings, so they must live until the
  // server call returns.
  const std::string status = statusText();
  const std::string head = headerBlock();
  HSE_SEND_HEADER_EX_INFO info{};
  info.pszStatus = status.c_str();
  info.cchStatus = static_cast<DWORD>(status.size());
  info.pszHeader = head.c_str();
  info.cchHeader = static_cast<DWORD>(head.size());
  info.fKeepConn = TRUE;
  if (ecb_.ServerSupportFunction == nullptr ||
      ecb_.ServerSupportFunction(ecb_.ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr, nullptr) == FALSE) {
    return false;
  }
  if (!bodyFile_) return write(body_.data(), body_.size());

  char chunk[64 * 1024];
  std::uint64_t left = bodyFileSize_;
  while (left > 0) {
    // The file is read from its current position and never beyond the given size, even if it has
    // grown since.
    const ssize_t n = ::read(bodyFile_.get(), chunk, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof chunk)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the file shrank under us; the client sees a short body
    if (!write(chunk, static_cast<std::size_t>(n))) return false;
    left -= static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace multisoap
