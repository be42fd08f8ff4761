/*
 * Turns a session record into JSON text and back, so that a session can be carried outside the
 * process that made it. Writing takes the fields as they are; reading trusts nothing and gives
 * either a complete record or none. Times travel as whole milliseconds since the epoch and the
 * browser type as its name, with small helpers converting each way. No state is kept between
 * calls.
 */
#include "extension/web/SessionRecord.h"

#include <nlohmann/json.hpp>

namespace multisoap {
namespace {

using Json = nlohmann::json;

// The cast cuts off anything finer than a millisecond, so a time such as lastAccess can come back
// slightly earlier than it was.
std::int64_t millisecondsOf(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

std::chrono::system_clock::time_point timeOf(std::int64_t milliseconds) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds));
}

// The largest count timeOf can convert without overflowing the clock's own duration; 9223372036854
// where that is 64-bit nanoseconds.
constexpr std::int64_t kLatestMilliseconds =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::duration::max()).count();

// An unsigned number too big for int64_t turns negative in get, so the lower bound refuses it too.
bool isTime(const Json& value) {
  return value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= kLatestMilliseconds;
}

// Finds the type by comparing names from browserTypeName, so a type left out of this list could be
// written but not read back.
std::optional<TBrowserType> browserTypeNamed(const std::string& name) {
  for (TBrowserType type : {TBrowserType::brIE, TBrowserType::brIE4, TBrowserType::brNetscape4, TBrowserType::brNetscape6,
                            TBrowserType::brNetscape7, TBrowserType::brOpera, TBrowserType::brWAP, TBrowserType::brOther}) {
    if (name == browserTypeName(type)) return type;
  }
  return std::nullopt;
}

}  // namespace

std::string SessionRecord::toJson() const {
  // fromJson looks fields up by these same names and types; changing one calls for a new kFormat.
  Json json = {
      {"format", kFormat},
      {"created", millisecondsOf(created)},
      {"lastAccess", millisecondsOf(lastAccess)},
      {"address", clientAddress},
      {"browser", browserTypeName(browser)},
      {"timeoutMinutes", timeout.count()},
      {"pageNumber", pageNumber},
      {"hasPage", hasPage},
      {"editTexts", editTexts},
      {"pageState", pageState},
      {"userSession", userSession},
  };
  // Edit texts are UTF-8 already repaired on the way in; anything else is replaced, never thrown over.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<SessionRecord> SessionRecord::fromJson(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  // The pointers returned point into json and hold only while it lives.
  const auto field = [&json](const char* name) -> const Json* {
    const auto it = json.find(name);
    return it == json.end() ? nullptr : &*it;
  };
  const Json* format = field("format");
  if (format == nullptr || !format->is_number_integer() || format->get<std::int64_t>() != kFormat) return std::nullopt;
  const Json* created = field("created");
  const Json* lastAccess = field("lastAccess");
  const Json* address = field("address");
  const Json* browser = field("browser");
  const Json* timeout = field("timeoutMinutes");
  const Json* pageNumber = field("pageNumber");
  const Json* hasPage = field("hasPage");
  const Json* editTexts = field("editTexts");
  const Json* pageState = field("pageState");
  const Json* userSession = field("userSession");
  // Presence and type are settled here because the get calls below would throw on a mismatch. A
  // page number of -1 parses as signed and is refused.
  if (!created || !isTime(*created) || !lastAccess || !isTime(*lastAccess) || !address || !address->is_string() ||
      !browser || !browser->is_string() || !timeout || !timeout->is_number_integer() || !pageNumber ||
      !pageNumber->is_number_unsigned() || !hasPage || !hasPage->is_boolean() || !editTexts ||
      !editTexts->is_array() || !pageState || !pageState->is_string() || !userSession || !userSession->is_string()) {
    return std::nullopt;
  }
  const std::optional<TBrowserType> browserType = browserTypeNamed(browser->get<std::string>());
  if (!browserType) return std::nullopt;
  const std::int64_t minutes = timeout->get<std::int64_t>();
  // Accepts 1 to 1440 minutes; 1441 is refused.
  if (minutes <= 0 || minutes > 24 * 60) return std::nullopt;

  SessionRecord record;
  record.created = timeOf(created->get<std::int64_t>());
  record.lastAccess = timeOf(lastAccess->get<std::int64_t>());
  record.clientAddress = address->get<std::string>();
  record.browser = *browserType;
  record.timeout = std::chrono::minutes(minutes);
  record.pageNumber = pageNumber->get<std::uint64_t>();
  record.hasPage = hasPage->get<bool>();
  for (const Json& item : *editTexts) {
    // One bad item refuses the whole record: skipping it would shift later texts to the wrong edit
    // boxes.
    if (!item.is_string()) return std::nullopt;
    record.editTexts.push_back(item.get<std::string>());
  }
  record.pageState = pageState->get<std::string>();
  record.userSession = userSession->get<std::string>();
  return record;
}

}  // namespace multisoap
