#include "extension/web/SessionKey.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "extension/web/HostErrors.h"

namespace multisoap {
namespace {

constexpr std::size_t kIdBytes = 16;  // 128 bits
constexpr std::size_t kIdLength = kIdBytes * 2;
constexpr char kSeparator = '-';
constexpr std::int64_t kLatestMilliseconds =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::duration::max()).count();

std::array<unsigned char, kIdBytes> randomBytes() {
  std::array<unsigned char, kIdBytes> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Never fall back to a weaker source: a guessable key would hand sessions to strangers.
      throw Exception(host_errors::randomSourceFailed(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool isWellFormedId(std::string_view id) {
  if (id.size() != kIdLength) return false;
  for (char c : id) {
    if (!isLowerHex(c)) return false;
  }
  return true;
}

std::int64_t millisecondsOf(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

}  // namespace

SessionKey SessionKey::generate(std::chrono::system_clock::time_point created) {
  static constexpr char kHex[] = "0123456789abcdef";
  SessionKey key;
  key.id.reserve(kIdLength);
  for (unsigned char byte : randomBytes()) {
    key.id.push_back(kHex[byte >> 4]);
    key.id.push_back(kHex[byte & 0x0f]);
  }
  // The key carries milliseconds, so the session's own creation time is kept at that precision too.
  key.created = std::chrono::time_point_cast<std::chrono::milliseconds>(created);
  return key;
}

std::string SessionKey::toString() const { return id + kSeparator + std::to_string(millisecondsOf(created)); }

SessionKey::Parsed SessionKey::parse(std::string_view text) {
  Parsed parsed;
  const auto separator = text.find(kSeparator);
  const std::string_view id = text.substr(0, separator);
  parsed.id = std::string(id);
  parsed.idWellFormed = isWellFormedId(id);
  if (separator == std::string_view::npos || !parsed.idWellFormed) return parsed;

  const std::string_view time = text.substr(separator + 1);
  // Digits only: from_chars alone would take a sign.
  if (time.empty()) return parsed;
  for (char c : time) {
    if (c < '0' || c > '9') return parsed;
  }
  std::int64_t milliseconds = 0;
  const auto [end, error] = std::from_chars(time.data(), time.data() + time.size(), milliseconds);
  if (error != std::errc() || end != time.data() + time.size()) return parsed;
  // The clock counts finer than milliseconds: a later time would overflow it on the way in.
  if (milliseconds > kLatestMilliseconds) return parsed;

  parsed.created = std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds));
  parsed.wellFormed = true;
  return parsed;
}

}  // namespace multisoap
