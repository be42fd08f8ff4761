// A small HTTP client for tests (libcurl): one exchange per call, optional cookie jar and source address.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace multisoap::test {

struct HttpResponse {
  int status = 0;                 // 0 when no reply arrived
  std::string statusLine;         // e.g. "HTTP/1.1 500 Server error"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;              // transport error text when status is 0
  std::optional<std::string> header(const std::string& name) const;  // first, case-insensitive
  std::vector<std::string> headersNamed(const std::string& name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;   // "Name: value"
  std::string body;
  std::string sourceAddress;          // bind the connection to this local address (e.g. "127.0.0.2")
  long timeoutMs = 30'000;
};

// Plain exchange.
HttpResponse httpExchange(const HttpRequest& request);

// One client connection kept alive between exchanges, as a browser keeps it. A copy starts without
// one: two users never share a connection.
class KeptConnection {
 public:
  KeptConnection() = default;
  KeptConnection(const KeptConnection&) {}
  KeptConnection& operator=(const KeptConnection&) {
    handle_.reset();
    return *this;
  }
  // The exchange on this connection, which is opened first when there is none or the server closed it.
  HttpResponse exchange(const HttpRequest& request);

 private:
  struct Closer {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, Closer> handle_;
};

// A browser-like client: keeps the cookies it is sent (by name; Max-Age=0 deletes) and a User-Agent.
// Paths and lifetimes are not tracked: tests look at those in the Set-Cookie headers themselves.
class Browser {
 public:
  explicit Browser(std::string userAgent = kChromium);
  static constexpr const char* kChromium =
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";

  HttpResponse get(const std::string& url);
  // Posts application/x-www-form-urlencoded fields.
  HttpResponse post(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields);
  HttpResponse send(HttpRequest request);  // adds cookies and User-Agent, stores Set-Cookie

  std::string userAgent;
  std::string sourceAddress;
  bool acceptCookies = true;
  bool keepAlive = false;  // one connection for every exchange, as browsers use them
  std::map<std::string, std::string> cookies;  // name -> value

 private:
  KeptConnection connection_;
};

std::string urlEncode(const std::string& text);

}  // namespace multisoap::test
