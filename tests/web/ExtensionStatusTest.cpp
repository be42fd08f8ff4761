// What GetExtensionStatus hands the host: the flag, and the message whole or cut where it fits.
#include "extension/web/ExtensionStatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace multisoap::test {
namespace {

TEST(ExtensionStatus, TheMessageIsCutToFitBetweenCharacters) {
  constexpr std::size_t room = HSE_MAX_STATUS_MESSAGE_LEN - 1;
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    const char* name;
    bool started;
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {"started: no message, whatever is passed", true, "stale", ""},
      {"failed: the message whole", false, "Unable to create cache directory.", "Unable to create cache directory."},
      {"exactly the room", false, std::string(room, 'x'), std::string(room, 'x')},
      {"over the room by ASCII", false, std::string(room + 5, 'x'), std::string(room, 'x')},
      // The room ends inside the euro sign: it is left out whole.
      {"a character across the cut", false, std::string(room - 1, 'x') + euro, std::string(room - 1, 'x')},
      {"a character that ends at the cut", false, std::string(room - 3, 'x') + euro + "y",
       std::string(room - 3, 'x') + euro},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HSE_EXTENSION_STATUS status;
    std::memset(&status, '#', sizeof status);
    fillExtensionStatus(status, c.started, c.message);
    EXPECT_EQ(status.fStarted, c.started ? TRUE : FALSE);
    ASSERT_NE(std::memchr(status.szMessage, '\0', sizeof status.szMessage), nullptr);
    EXPECT_EQ(std::string(status.szMessage), c.expected);
  }
}

}  // namespace
}  // namespace multisoap::test
