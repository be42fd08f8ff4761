/*
 * Holds the process-wide connect and stall timeouts in two separate atomics and turns text into a
 * checked number of seconds. Each load and store stands alone, so a read that overlaps
 * setTransportTimeouts can pair one new value with one old.
 */
#include "service/TransportTimeouts.h"

#include <atomic>
#include <charconv>

namespace multisoap {

namespace {
// Written at start-up, read by transports on request threads.
std::atomic<long long> connectSeconds{TransportTimeouts::kDefault.count()};
std::atomic<long long> stallSeconds{TransportTimeouts::kDefault.count()};
}  // namespace

TransportTimeouts transportTimeouts() {
  return TransportTimeouts{std::chrono::seconds(connectSeconds.load()), std::chrono::seconds(stallSeconds.load())};
}

void setTransportTimeouts(TransportTimeouts timeouts) {
  connectSeconds.store(timeouts.connect.count());
  stallSeconds.store(timeouts.stall.count());
}

std::optional<std::chrono::seconds> parseTimeoutSeconds(std::string_view text) {
  // from_chars alone would take a leading minus sign.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Twenty nines pass the digit check but overflow long long; from_chars then reports an error and
  // the text is refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (seconds < 1 || seconds > TransportTimeouts::kLongest.count()) return std::nullopt;
  return std::chrono::seconds(seconds);
}

}  // namespace multisoap
