// The session key the session cookie carries: an unguessable identifying part and the creation time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace multisoap {

struct SessionKey {
  std::string id;                                     // identifying part: 128 bits of OS randomness, hex
  std::chrono::system_clock::time_point created;

  static SessionKey generate(std::chrono::system_clock::time_point created);
  std::string toString() const;
  // Splits a cookie value into its parts. id empty: no key at all.
  struct Parsed {
    std::string id;              // the identifying part as sent (for messages)
    bool idWellFormed = false;   // id of the right shape
    bool wellFormed = false;     // id of the right shape and a readable creation time
    std::chrono::system_clock::time_point created;
  };
  static Parsed parse(std::string_view text);
};

}  // namespace multisoap
