// A request as the web server hands it over: server variables, cookies and the submitted form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "isapi/Extension.h"
#include "extension/controls/FormFields.h"

namespace multisoap {

class TWebRequest {
 public:
  explicit TWebRequest(EXTENSION_CONTROL_BLOCK& ecb) : ecb_(ecb) {}

  // A server variable; nullopt when the server does not know it.
  std::optional<std::string> serverVariable(const char* name) const;
  std::string serverVariableOr(const char* name, std::string_view fallback = {}) const;

  std::string method() const;
  std::string pathInfo() const;
  std::string scriptName() const;      // the extension's own path
  std::string remoteAddress() const;
  std::string userAgent() const;
  // Request header by its server-variable form, e.g. "HTTP_X_FORWARDED_FOR".
  std::string header(const char* variableName) const;
  bool https() const;                  // HTTPS is "ON"

  // The first cookie of that name, or nullopt.
  std::optional<std::string> cookie(std::string_view name) const;
  // How many cookies of that name the request carries (names compared exactly, as browsers do).
  std::size_t cookieCount(std::string_view name) const;

  // The body of an application/x-www-form-urlencoded POST, decoded; empty for other requests.
  // Throws EHostError when the body is larger than kMaxFormBody or arrives incomplete.
  FormFields formFields() const;

  static constexpr std::size_t kMaxFormBody = 1024 * 1024;

 private:
  std::string readBody() const;
  EXTENSION_CONTROL_BLOCK& ecb_;
};

// Parsing that needs no control block; exposed for tests.
namespace web_request_detail {
FormFields decodeFormBody(std::string_view body);
std::optional<std::string> findCookie(std::string_view cookieHeader, std::string_view name);
std::size_t countCookies(std::string_view cookieHeader, std::string_view name);
}  // namespace web_request_detail

}  // namespace multisoap
