// A live session's key altered in one character names no session, and the session itself carries on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "extension/web/SessionCookies.h"
#include "tests/http/ServerControllerPageText.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

const std::string kSession(kSessionCookieName);
const std::string kNotFound = "Session not found. Session may have expired.";

// Another lower-case hex digit in place of c.
char otherHexDigit(char c) { return c == 'f' ? '0' : c == '9' ? 'a' : static_cast<char>(c + 1); }
// Wraps 9 to 0, so the result is still one decimal digit and never equals c: '3' gives '4', '9'
// gives '0'.
char otherDecimalDigit(char c) { return c == '9' ? '0' : static_cast<char>(c + 1); }

// One accepted post leaves a known page number and text in the session. Each altered key is then
// tried from a copy of the owner's browser, and a last post with the real key shows that neither
// value moved.
TEST(SessionKeyHttp, KeyAlteredInOneCharacterIsRefusedAndTheSessionCarriesOn) {
  ExtensionHost host;
  Browser owner;
  const std::uint64_t first = startSession(owner, host);
  ASSERT_EQ(submit(owner, host, {"", first, "mine"}).status, 200);
  const std::string key = owner.cookies.at(kSession);
  const std::size_t dash = key.find('-');
  // The cases below index the key by position: 0 to 31 are the id, 32 the dash, 33 onwards the
  // time. Another layout must stop the test here.
  ASSERT_EQ(dash, 32u) << key;
  const std::size_t letter = key.find_first_of("abcdef");
  ASSERT_LT(letter, dash) << "an identifying part without letters: " << key;  // chance below 1e-6

  struct Case {
    std::string name;
    std::function<void(std::string&)> alter;
    std::function<std::string(const std::string& altered)> message;
  };
  const auto notFound = [](const std::string&) { return kNotFound; };
  // A malformed identifying part is named in the message, as sent.
  const auto resourceNotFound = [](const std::string& altered) {
    // With the separator replaced, find gives npos and substr takes the whole altered key, so the
    // message is expected to name all of it.
    return "Resource " + altered.substr(0, altered.find('-')) + " not found.";
  };
  // An id that is still 32 lower-case hex digits gets the session message, as does any change to
  // the time. An id of another length or alphabet gets the resource message.
  const Case cases[] = {
      {"first digit of the id", [](std::string& k) { k[0] = otherHexDigit(k[0]); }, notFound},
      {"a middle digit of the id", [](std::string& k) { k[17] = otherHexDigit(k[17]); }, notFound},
      {"last digit of the id", [](std::string& k) { k[31] = otherHexDigit(k[31]); }, notFound},
      {"a letter of the id in upper case", [&](std::string& k) { k[letter] = static_cast<char>(k[letter] - 32); },
       resourceNotFound},
      {"a digit of the id made a non-hex letter", [](std::string& k) { k[5] = 'g'; }, resourceNotFound},
      {"a digit of the id removed", [](std::string& k) { k.erase(9, 1); }, resourceNotFound},
      {"a digit added to the id", [](std::string& k) { k.insert(9, "0"); }, resourceNotFound},
      {"the separator replaced", [](std::string& k) { k[32] = '_'; }, resourceNotFound},
      {"first digit of the time", [](std::string& k) { k[33] = otherDecimalDigit(k[33]); }, notFound},
      {"last digit of the time", [](std::string& k) { k.back() = otherDecimalDigit(k.back()); }, notFound},
      {"a digit of the time made a letter", [](std::string& k) { k[34] = 'a'; }, notFound},
      {"a digit added to the time", [](std::string& k) { k += "0"; }, notFound},
      {"a digit of the time removed", [](std::string& k) { k.pop_back(); }, notFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string altered = key;
    c.alter(altered);
    // An unchanged key would post to the live session and spoil the checks after the loop.
    ASSERT_NE(altered, key);
    Browser stranger = owner;
    stranger.cookies[kSession] = altered;
    // This is the page number the live session expects next, so a post that reached it would not
    // be turned away as outdated.
    const HttpResponse response = submit(stranger, host, {"", first + 1, "not mine"});
    expectErrorPage(response, 500, c.message(altered));
    EXPECT_TRUE(response.headersNamed("Set-Cookie").empty());
  }

  // The real key still works, and nothing of the refused posts reached its page.
  const HttpResponse after = owner.post(host.url("EXEC"), {{"msButton", ""}, {"msPage", std::to_string(first + 1)}});
  ASSERT_EQ(after.status, 200) << after.body;
  // If first is 5, "mine" moved the session to 6 and this post to 7; an accepted altered key would
  // have moved it further.
  EXPECT_EQ(pageNumberOf(after.body), first + 2);
  // The last post sends no edit fields, so this text can only come from the session.
  EXPECT_EQ(editTextOf(after.body, "WebEdit1"), "mine");
}

}  // namespace
}  // namespace multisoap::test
