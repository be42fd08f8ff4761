/*
 * Reads what a page needs of one request out of the host's control block: method, path, headers,
 * cookies and posted form fields. The method, path and content type come from the block's own
 * pointers where these are set, other values from GetServerVariable. For a form post, formFields
 * checks method and content type, readBody collects the body, and decodeFormBody splits it,
 * percent-decodes each name and value and only then repairs the UTF-8. Nothing is cached and
 * ReadClient hands out further bytes at each call, so a body is to be read only once.
 */
#include "host/WebRequest.h"

#include <strings.h>

#include <vector>

#include "host/HostErrors.h"

namespace multisoap {

namespace web_request_detail {

namespace {

// Gives -1 for anything but a hex digit, so percentDecode can test a character before it uses the
// value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of one name or value; '+' is a blank. A '%' not followed by two hex digits stays.
std::string percentDecode(std::string_view text) {
  std::string bytes;
  // Decoding never lengthens the text, so one reservation is enough.
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a plus sign; it goes straight to the result and so is not
      // taken for a blank.
      bytes += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return bytes;
}

// UTF-8 as a browser reads it: every byte sequence that is not well-formed UTF-8 becomes U+FFFD,
// so the page never carries text that it could not render or send on.
std::string validUtf8(const std::string& bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A length left at 0 marks a byte that cannot start a sequence: 80 to BF, F5 to FF, and C0 and
    // C1, which could only begin overlong forms.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // After E0, a second byte below A0 would be an overlong form of a code point under U+0800.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      // After F0, a second byte below 90 would be an overlong form of a value under U+10000; after
      // F4, one above 8F would exceed U+10FFFF.
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < length && i + k < n; ++k) {
      const unsigned char b = s[i + k];
      const unsigned char lo = k == 1 ? low : 0x80;
      const unsigned char hi = k == 1 ? high : 0xBF;
      if (b < lo || b > hi) break;
    }
    if (k == length) {
      out.append(bytes, i, length);
    } else {
      out += kReplacement;  // one replacement for the longest valid prefix, as browsers do
    }
    // k counts the lead byte and the continuation bytes accepted, so the loop always advances and
    // the byte that broke the sequence is examined afresh: E2 82 41 gives one U+FFFD and then the
    // letter A.
    i += k;
  }
  return out;
}

}  // namespace

// Splits before decoding, so that an encoded %26 or %3D stays part of its value. Empty pairs are
// skipped, a pair without '=' gets an empty value, and repeated names are all kept in order:
// "a=1&&b&a=2" gives a=1, b with no text, and a=2.
FormFields decodeFormBody(std::string_view body) {
  FormFields fields;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string_view name = pair.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
      fields.emplace_back(validUtf8(percentDecode(name)), validUtf8(percentDecode(value)));
    }
    start = end + 1;
  }
  return fields;
}

// The first cookie of that name wins, and names compare with regard to case. The value is returned
// without percent-decoding, less one surrounding pair of double quotes.
std::optional<std::string> findCookie(std::string_view header, std::string_view name) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = header.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) {
      std::string_view value = item.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace web_request_detail

// A failed call that asks for more room than the buffer has is repeated with the size it asked
// for; the limit on attempts ends the loop if the host keeps asking for more. A variable that is
// set but empty gives an empty string, not nullopt.
std::optional<std::string> TWebRequest::serverVariable(const char* name) const {
  if (ecb_.GetServerVariable == nullptr) return std::nullopt;
  std::vector<char> buffer(256);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (ecb_.GetServerVariable(ecb_.ConnID, name, buffer.data(), &size) != FALSE) {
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

bool TWebRequest::https() const { return strcasecmp(serverVariableOr("HTTPS").c_str(), "ON") == 0; }

std::optional<std::string> TWebRequest::cookie(std::string_view name) const {
  return web_request_detail::findCookie(serverVariableOr("HTTP_COOKIE"), name);
}

// For any other method or content type the body is left unread.
FormFields TWebRequest::formFields() const {
  if (strcasecmp(method().c_str(), "POST") != 0) return {};
  std::string contentType = ecb_.lpszContentType != nullptr ? ecb_.lpszContentType : serverVariableOr("CONTENT_TYPE");
  // Cuts off parameters such as "; charset=utf-8", which would defeat the comparison below.
  // Without a ';' find returns npos and the whole text stays.
  contentType = contentType.substr(0, contentType.find(';'));
  while (!contentType.empty() && contentType.back() == ' ') contentType.pop_back();
  if (strcasecmp(contentType.c_str(), "application/x-www-form-urlencoded") != 0) return {};
  return web_request_detail::decodeFormBody(readBody());
}

// Returns exactly cbTotalBytes bytes or throws. With 40000 bytes in total and 10000 already at
// hand, full reads ask for 16384 and then 13616.
std::string TWebRequest::readBody() const {
  const std::size_t total = ecb_.cbTotalBytes;
  // Checked before the reserve below, so that a huge announced length allocates nothing.
  if (total > kMaxFormBody) throw host_errors::requestTooLarge();
  const std::size_t available = std::min<std::size_t>(ecb_.cbAvailable, total);
  std::string body;
  body.reserve(total);
  if (available > 0 && ecb_.lpbData != nullptr) body.assign(reinterpret_cast<const char*>(ecb_.lpbData), available);
  char chunk[16 * 1024];
  while (body.size() < total) {
    if (ecb_.ReadClient == nullptr) throw host_errors::requestIncomplete();
    DWORD size = static_cast<DWORD>(std::min(sizeof chunk, total - body.size()));
    // Zero bytes means the body ended before its announced length; without this test the loop
    // would never finish.
    if (ecb_.ReadClient(ecb_.ConnID, chunk, &size) == FALSE || size == 0) throw host_errors::requestIncomplete();
    body.append(chunk, std::min<std::size_t>(size, total - body.size()));
  }
  return body;
}

}  // namespace multisoap
