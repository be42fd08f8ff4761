// libFuzzer target: a submitted form body as the host decodes it. Whatever arrives, every name and value
// comes out as well-formed UTF-8, findField answers with the first field of a name, and fields sent
// back percent-encoded decode to themselves; percentDecode undoes any full percent-encoding. The same body
// read from the web server in pieces of any size gives the same fields, and one cut short is refused.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/FuzzChecks.h"
#include "extension/web/HostErrors.h"
#include "extension/web/WebRequest.h"
#include "extension/controls/FormFields.h"
#include "text/PercentDecoding.h"

namespace {

using multisoap::fuzz::require;

// Every byte as %XX, as no browser would but any may.
std::string encodeEveryByte(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
  }
  return out;
}

// As a browser encodes a form: unreserved characters as they are, a blank as "+", the rest escaped.
std::string encodeLikeABrowser(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '*';
    if (plain) out += c;
    else if (c == ' ') out += '+';
    else out += encodeEveryByte(std::string_view(&c, 1));
  }
  return out;
}

// The web server's side of a POST: the first piece in the control block, the rest through ReadClient.
struct BodyFeed {
  std::string body;
  std::size_t read = 0;
  std::size_t piece = 1;
};

BOOL readClient(HCONN connection, void* buffer, DWORD* size) {
  BodyFeed& feed = *static_cast<BodyFeed*>(connection);
  const std::size_t n = std::min({static_cast<std::size_t>(*size), feed.piece, feed.body.size() - feed.read});
  std::memcpy(buffer, feed.body.data() + feed.read, n);
  feed.read += n;
  *size = static_cast<DWORD>(n);
  return TRUE;
}

BOOL noServerVariables(HCONN, const char*, void*, DWORD* size) {
  *size = 0;
  return FALSE;
}

// Control bytes: the ReadClient piece size, the share of the body in the control block, and whether
// the announced length is one byte more than the client sends.
void checkReadInPieces(std::string_view control, std::string_view body) {
  BodyFeed feed{std::string(body), 0, static_cast<std::size_t>(static_cast<unsigned char>(control[0])) + 1};
  const bool cutShort = (control[2] & 1) != 0;
  EXTENSION_CONTROL_BLOCK ecb{};
  ecb.cbSize = sizeof ecb;
  ecb.ConnID = &feed;
  ecb.lpszMethod = "POST";
  ecb.lpszContentType = "application/x-www-form-urlencoded; charset=UTF-8";
  ecb.cbTotalBytes = static_cast<DWORD>(body.size() + (cutShort ? 1 : 0));
  ecb.cbAvailable = static_cast<DWORD>(body.size() * static_cast<unsigned char>(control[1]) / 255);
  ecb.lpbData = reinterpret_cast<unsigned char*>(feed.body.data());
  feed.read = ecb.cbAvailable;
  ecb.GetServerVariable = &noServerVariables;
  ecb.ReadClient = &readClient;
  try {
    const multisoap::FormFields fields = multisoap::TWebRequest(ecb).formFields();
    require(!cutShort, "a body cut short was taken");
    require(fields == multisoap::web_request_detail::decodeFormBody(body), "a body read in pieces decodes otherwise");
  } catch (const multisoap::EHostError& error) {
    require(cutShort && error.status() == 400, "a complete body refused, or the wrong refusal");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const multisoap::FormFields fields = multisoap::web_request_detail::decodeFormBody(body);
  std::string reencoded;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& [name, value] = fields[i];
    require(multisoap::fuzz::isWellFormedUtf8(name), "field name is not well-formed UTF-8");
    require(multisoap::fuzz::isWellFormedUtf8(value), "field value is not well-formed UTF-8");
    std::size_t first = 0;
    while (fields[first].first != name) ++first;
    require(multisoap::findField(fields, name) == &fields[first].second,
            "findField did not answer with the first field of the name");
    if (i > 0) reencoded += '&';
    reencoded += encodeLikeABrowser(name) + '=' + encodeLikeABrowser(value);
  }
  require(multisoap::web_request_detail::decodeFormBody(reencoded) == fields,
          "a browser's encoding of the decoded fields does not decode to them");

  const std::string everyByte = encodeEveryByte(body);
  require(multisoap::percentDecode(everyByte, true) == body, "percent-encoded bytes do not decode to themselves");
  require(multisoap::percentDecode(everyByte, false) == body, "percent-encoded bytes do not decode to themselves");
  require(multisoap::percentDecode(body, false).size() <= body.size(), "decoding made text longer");

  if (size >= 3) checkReadInPieces(body.substr(0, 3), body.substr(3));
  return 0;
}
