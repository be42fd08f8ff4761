/*
 * Splits a raw request target into path and query, then strips the mount from a path. The split
 * comes before the decoding, so an escaped delimiter stays part of the path. Malformed input
 * yields nullopt at each stage rather than a partial result.
 */
#include "servers/extension-host/RequestTarget.h"

namespace multisoap::exthost {
namespace {

// -1 marks a character that is no hex digit; percentDecode() tests for it before it uses the
// value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "%41" has its last at index 2 of 3 and passes, "%4" is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    // A NUL would cut every C string the extension is handed.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, which is "/".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<RequestTarget> parseRequestTarget(std::string_view raw) {
  // The absolute form "http://host/path" names the same resource as "/path".
  for (std::string_view scheme : {"http://", "https://"}) {
    if (raw.substr(0, scheme.size()) == scheme) {
      auto slash = raw.find('/', scheme.size());
      raw = slash == std::string_view::npos ? std::string_view("/") : raw.substr(slash);
      break;
    }
  }
  if (raw.empty() || raw.front() != '/') return std::nullopt;
  // The fragment goes first, so that a "?" inside it does not start a query.
  auto hash = raw.find('#');
  if (hash != std::string_view::npos) raw = raw.substr(0, hash);
  auto question = raw.find('?');
  RequestTarget target;
  if (question != std::string_view::npos) target.query = std::string(raw.substr(question + 1));
  target.rawPath = std::string(raw.substr(0, question));
  // "/a%3Fb?x=1" gives the path "/a?b" and the query "x=1"; decoded before the split, it would
  // break at the wrong "?".
  auto path = percentDecode(target.rawPath);
  if (!path) return std::nullopt;
  target.path = std::move(*path);
  return target;
}

// With the mount "/multisoap", "/multisoap/start" gives "/start". A mount ending in "/" would
// match nothing but itself and paths with a second slash there, since the rest must begin with
// one.
std::optional<std::string> pathBelowMount(std::string_view path, std::string_view mount) {
  if (path.substr(0, mount.size()) != mount) return std::nullopt;
  std::string_view rest = path.substr(mount.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;  // "/multisoapX" is another path
  return std::string(rest);
}

}  // namespace multisoap::exthost
