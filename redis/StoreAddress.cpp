/*
 * Turns an address text into a StoreAddress and back into text for messages. The parser cuts the
 * database off the end first, then splits host and port, and throws BadStoreAddress for what it
 * cannot take. A non-empty socketPath marks the unix form, and both text() and RedisConnection go
 * by it.
 */
#include "redis/StoreAddress.h"

#include <charconv>

#include "redis/RedisErrors.h"

namespace multisoap::redis {
namespace {

// The whole text must be digits: "12x", "-1", an empty text and a number too big for unsigned all
// fail. value may have been written even when the result is false, as with 70000 against a maximum
// of 65535.
bool parseNumber(std::string_view text, unsigned maximum, unsigned& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && value <= maximum;
}

}  // namespace

std::string StoreAddress::text() const {
  if (!socketPath.empty()) return "unix:" + socketPath + (database ? "?db=" + std::to_string(database) : "");
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;  // IPv6
  return "redis://" + shown + ":" + std::to_string(port) + "/" + std::to_string(database);
}

StoreAddress parseStoreAddress(const std::string& text) {
  StoreAddress address;
  constexpr std::string_view kUnix = "unix:";
  constexpr std::string_view kRedis = "redis://";
  const std::string_view whole = text;
  if (whole.rfind(kUnix, 0) == 0) {
    std::string_view rest = whole.substr(kUnix.size());
    // "unix:/run/r.sock?db=3" gives the path "/run/r.sock" and database 3.
    if (const std::size_t query = rest.find("?db="); query != std::string_view::npos) {
      if (!parseNumber(rest.substr(query + 4), 1000000, address.database)) throw BadStoreAddress(badStoreAddressText(text), false);
      rest = rest.substr(0, query);
    }
    if (rest.empty() || rest.front() != '/') throw BadStoreAddress(badStoreAddressText(text), false);
    address.socketPath = std::string(rest);
    return address;
  }
  if (whole.rfind(kRedis, 0) != 0) throw BadStoreAddress(badStoreAddressText(text), false);
  std::string_view rest = whole.substr(kRedis.size());
  if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
    // A slash with nothing after it is refused, since parseNumber() takes no empty text.
    if (!parseNumber(rest.substr(slash + 1), 1000000, address.database)) throw BadStoreAddress(badStoreAddressText(text), false);
    rest = rest.substr(0, slash);
  }
  // A password never goes into the address: it comes from a file.
  if (rest.find('@') != std::string_view::npos) throw BadStoreAddress(badStoreAddressText(text), true);
  std::string_view host = rest;
  std::string_view port;
  // Brackets keep the colons of an IPv6 host apart from the port's: "[::1]:6380" gives host "::1"
  // and port "6380".
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) throw BadStoreAddress(badStoreAddressText(text), false);
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw BadStoreAddress(badStoreAddressText(text), false);
      port = rest.substr(1);
      if (port.empty()) throw BadStoreAddress(badStoreAddressText(text), false);
    }
  } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty()) throw BadStoreAddress(badStoreAddressText(text), false);
  }
  // Still empty only when no port was written, which leaves the default 6379.
  if (!port.empty()) {
    unsigned number = 0;
    // The number is checked as unsigned before it is narrowed to 16 bits, so 65537 is refused and
    // does not become 1.
    if (!parseNumber(port, 65535, number) || number == 0) throw BadStoreAddress(badStoreAddressText(text), false);
    address.port = static_cast<std::uint16_t>(number);
  }
  if (host.empty()) throw BadStoreAddress(badStoreAddressText(text), false);
  address.host = std::string(host);
  return address;
}

}  // namespace multisoap::redis
