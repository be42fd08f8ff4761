/*
 * Sends HTTP requests through libcurl and returns status, headers and body, either on a handle
 * made for one exchange or on a kept handle whose connection can be used again. Both ways share
 * one function that sets the options and runs the transfer; a failed transfer comes back as status
 * 0 with an error text, not as an exception. Browser builds on this: it adds its user agent,
 * source address and cookies to each request and then updates the cookies from the response.
 */
#include "tests/support/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace multisoap::test {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void globalInit() {
  static std::once_flag once;
  // libcurl's global set-up has to come before the first handle; call_once lets several threads
  // make their first request together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

// curl may deliver a body in several parts, hence the append. Returning anything but the full size
// would make it abort the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  static_cast<HttpResponse*>(user)->body.append(data, size * count);
  return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<HttpResponse*>(user);
  // data is not null-terminated, so the length must be given. curl calls this once for each header
  // line; the blank line that ends the head has no colon and is dropped.
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after a 100 Continue, say) starts the headers afresh.
    r->statusLine = line;
    r->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    r->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * count;
}

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return v;
  return std::nullopt;
}

std::vector<std::string> HttpResponse::headersNamed(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) out.push_back(v);
  return out;
}

namespace {

// The exchange on c, whose options are set afresh; its live connection, if any, is used again.
HttpResponse exchangeOn(CURL* c, const HttpRequest& request) {
  HttpResponse response;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  curl_slist* list = nullptr;
  for (const auto& h : request.headers) list = curl_slist_append(list, h.c_str());
  // A name with nothing after the colon stops curl from adding that header, so a large body is not
  // held back for a 100 Continue.
  list = curl_slist_append(list, "Expect:");
  // curl keeps only the pointer to this list, so its owner must outlive the transfer.
  headers.reset(list);
  char error[CURL_ERROR_SIZE] = {0};

  // A kept handle still points at the last call's header list, body and response, which may be
  // gone; this drops those pointers but leaves the connection open.
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The asterisk bypasses any proxy named in the environment.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.timeoutMs);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  if (!request.sourceAddress.empty()) curl_easy_setopt(c, CURLOPT_INTERFACE, request.sourceAddress.c_str());
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl does not copy the body, so request must live until the transfer ends. The explicit size
    // lets the body hold zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);  // else curl waits for the body its Content-Length names
  } else if (request.method != "GET") {
    // Replaces only the method word: a PUT with a body is sent the way curl sends a POST, and one
    // without a body like a GET. A body given with GET or HEAD is not sent.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }
  CURLcode rc = curl_easy_perform(c);
  // A kept handle must not point at this frame once it returns.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    response.status = 0;
    // Prefers curl's detailed message; the general text for the code serves when the buffer stayed
    // empty. Headers and body received before the failure remain in response.
    response.error = error[0] ? error : curl_easy_strerror(rc);
    return response;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace

HttpResponse httpExchange(const HttpRequest& request) {
  globalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  return exchangeOn(curl.get(), request);
}

void KeptConnection::Closer::operator()(void* handle) const { curl_easy_cleanup(static_cast<CURL*>(handle)); }

HttpResponse KeptConnection::exchange(const HttpRequest& request) {
  globalInit();
  // Made on first use and then kept. A curl handle must not be used by two threads at once, so
  // neither may this object.
  if (!handle_) handle_.reset(curl_easy_init());
  return exchangeOn(static_cast<CURL*>(handle_.get()), request);
}

// Form encoding, byte by byte: "a b/c" becomes "a+b%2Fc", where "/" is 0x2F, giving hex[2] and
// hex[15]. A UTF-8 character becomes one escape for each of its bytes.
std::string urlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else if (ch == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

Browser::Browser(std::string ua) : userAgent(std::move(ua)) {}

HttpResponse Browser::get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return send(std::move(r));
}

HttpResponse Browser::post(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers.push_back("Content-Type: application/x-www-form-urlencoded");
  for (const auto& [name, value] : fields) {
    // The fields a = 1 and b = "x y" give "a=1&b=x+y"; order and repeated names are kept.
    if (!r.body.empty()) r.body += '&';
    r.body += urlEncode(name) + "=" + urlEncode(value);
  }
  return send(std::move(r));
}

HttpResponse Browser::send(HttpRequest request) {
  if (!userAgent.empty()) request.headers.push_back("User-Agent: " + userAgent);
  // An address set on the request itself wins over the browser's.
  if (request.sourceAddress.empty()) request.sourceAddress = sourceAddress;
  // Every stored cookie goes with every request, whatever the URL's host or path.
  if (!cookies.empty()) {
    std::string header = "Cookie: ";
    bool first = true;
    for (const auto& [name, value] : cookies) {
      if (!first) header += "; ";
      header += name + "=" + value;
      first = false;
    }
    request.headers.push_back(header);
  }
  HttpResponse response = keepAlive ? connection_.exchange(request) : httpExchange(request);
  if (acceptCookies) {
    for (const auto& setCookie : response.headersNamed("Set-Cookie")) {
      auto eq = setCookie.find('=');
      if (eq == std::string::npos) continue;
      // For "sid=abc; Path=/", eq is 3 and semi is 7, so the name is "sid" and the value the 3
      // characters from position 4.
      auto semi = setCookie.find(';');
      std::string name = setCookie.substr(0, eq);
      std::string value = setCookie.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
      // A cookie set with Max-Age=0 or an empty value is a deletion.
      if (value.empty() || lower(setCookie).find("max-age=0") != std::string::npos)
        cookies.erase(name);
      else
        cookies[name] = value;
    }
  }
  return response;
}

}  // namespace multisoap::test
