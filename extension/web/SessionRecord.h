// What the session store keeps of a session, and its stored form (JSON with a format number, so that
// a host of another build refuses what it cannot read rather than misreading it).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/controls/BrowserType.h"

namespace multisoap {

struct SessionRecord {
  static constexpr int kFormat = 1;

  std::chrono::system_clock::time_point created;     // at the key's precision (milliseconds)
  std::chrono::system_clock::time_point lastAccess;
  std::string clientAddress;
  TBrowserType browser = TBrowserType::brOther;
  std::chrono::minutes timeout{10};
  std::uint64_t pageNumber = 1;
  bool hasPage = false;               // a session whose browser is not served has none
  std::vector<std::string> editTexts;  // the page's edit boxes, in page order
  std::string pageState;              // what the page keeps beside them (its endpoint URL)
  std::string userSession;            // the data object's own state; this application keeps none

  std::string toJson() const;
  // Nothing for text that is not a record of this format, or carries an impossible value.
  static std::optional<SessionRecord> fromJson(std::string_view text);
};

}  // namespace multisoap
