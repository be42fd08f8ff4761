// The response to one request: status, headers, cookies and body, sent through the control block.
// Every response carries the security headers (host/SecurityHeaders.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extension/web/UniqueFd.h"
#include "isapi/Extension.h"

namespace multisoap {

class TWebResponse {
 public:
  explicit TWebResponse(EXTENSION_CONTROL_BLOCK& ecb);
  TWebResponse(const TWebResponse&) = delete;
  TWebResponse& operator=(const TWebResponse&) = delete;

  void setStatus(int code, std::string reason);
  int statusCode() const { return statusCode_; }
  const std::string& reason() const { return reason_; }

  void setContentType(std::string contentType) { contentType_ = std::move(contentType); }
  void addHeader(std::string name, std::string value);
  bool hasHeader(std::string_view name) const;  // letter case ignored
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  void addCookie(std::string setCookieValue) { cookies_.push_back(std::move(setCookieValue)); }

  void setBody(std::string body);
  // Empties the body and hands it out to be appended to.
  std::string& bodyToFill();
  // The body comes from an open file of the given size, read while sending.
  void setBodyFile(UniqueFd file, std::uint64_t size);

  // Forgets everything set so far: an error answer replaces a half-built response.
  void reset();

  // Head with HSE_REQ_SEND_RESPONSE_HEADER_EX, then the body with WriteClient. Returns false when the
  // client went away; a response is sent once only.
  bool send();
  bool sent() const { return sent_; }

  // The bytes of the head as the server receives them (status text, header block).
  std::string statusText() const;
  std::string headerBlock() const;

 private:
  bool write(const char* data, std::size_t size);

  EXTENSION_CONTROL_BLOCK& ecb_;
  int statusCode_ = 200;
  std::string reason_ = "OK";
  std::string contentType_ = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<std::string> cookies_;
  std::string body_;
  UniqueFd bodyFile_;
  std::uint64_t bodyFileSize_ = 0;
  bool sent_ = false;
};

// The usual reason phrase of a status code.
std::string reasonPhrase(int statusCode);

}  // namespace multisoap
