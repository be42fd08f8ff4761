/*
 * Checks how session keys are made, written as text and read back. The text is 32 lower-case hex
 * digits, a hyphen and the creation time in milliseconds. Generated keys are judged by statistics
 * over many samples, one round trip ties toString to parse, and a table fixes what parse reports
 * for damaged texts, where the identifying part is judged separately from the whole.
 */
#include "host/SessionKey.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace multisoap {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

const system_clock::time_point kCreated{milliseconds(1'798'000'000'123)};

TEST(SessionKey, IdentifyingPartIs128RandomBitsInHex) {
  std::set<std::string> ids;
  std::array<std::set<char>, 32> seenAt;  // a stuck digit anywhere would show as one value only
  // With 2000 keys, a given digit is missing from a given position with a chance of (15/16)^2000,
  // about 1e-56, so a failure of the 16-values check below is not bad luck.
  for (int i = 0; i < 2000; ++i) {
    const SessionKey key = SessionKey::generate(kCreated);
    ASSERT_EQ(key.id.size(), 32u) << key.id;
    for (std::size_t p = 0; p < key.id.size(); ++p) {
      const char c = key.id[p];
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << key.id;
      seenAt[p].insert(c);
    }
    ids.insert(key.id);
  }
  EXPECT_EQ(ids.size(), 2000u);
  for (std::size_t p = 0; p < seenAt.size(); ++p) EXPECT_EQ(seenAt[p].size(), 16u) << "hex digit " << p;
}

TEST(SessionKey, TextCarriesCreationTimeInMillisecondsAndParsesBack) {
  // The extra 789 microseconds have to be cut off, not rounded: 123.789 ms becomes 123, where
  // rounding would give 124.
  const SessionKey key = SessionKey::generate(kCreated + std::chrono::microseconds(789));
  EXPECT_EQ(key.created, kCreated);  // the key's precision
  EXPECT_EQ(key.toString(), key.id + "-1798000000123");

  const SessionKey::Parsed parsed = SessionKey::parse(key.toString());
  EXPECT_TRUE(parsed.wellFormed);
  EXPECT_EQ(parsed.id, key.id);
  EXPECT_EQ(parsed.created, kCreated);
}

TEST(SessionKey, ParseTable) {
  const std::string id(32, 'a');
  struct Case {
    std::string name;
    std::string text;
    std::string id;
    bool idWellFormed;
    bool wellFormed;
    long long createdMs;
  };
  // The identifying part ends at the first hyphen, so "--5" leaves "-5" as the time, which is
  // refused for its sign. 9999999999999999 ms is beyond the roughly 9.2e12 ms that a clock
  // counting 64-bit nanoseconds can hold.
  const Case cases[] = {
      {"empty", "", "", false, false, 0},
      {"well formed", id + "-42", id, true, true, 42},
      {"other creation time", id + "-1798000000124", id, true, true, 1'798'000'000'124},
      {"no creation time", id, id, true, false, 0},
      {"empty creation time", id + "-", id, true, false, 0},
      {"creation time with letters", id + "-12x", id, true, false, 0},
      {"signed creation time", id + "--5", id, true, false, 0},
      {"creation time out of range", id + "-9999999999999999", id, true, false, 0},
      {"identifying part too short", id.substr(1) + "-42", id.substr(1), false, false, 0},
      {"identifying part upper case", std::string(32, 'A') + "-42", std::string(32, 'A'), false, false, 0},
      {"identifying part empty", "-42", "", false, false, 0},
      {"markup kept as sent", "<b>x</b>-1", "<b>x</b>", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SessionKey::Parsed parsed = SessionKey::parse(c.text);
    EXPECT_EQ(parsed.id, c.id);
    EXPECT_EQ(parsed.idWellFormed, c.idWellFormed);
    EXPECT_EQ(parsed.wellFormed, c.wellFormed);
    // The 0 in the malformed rows is only a filler; created is not compared for them.
    if (c.wellFormed) {
      EXPECT_EQ(parsed.created, system_clock::time_point(milliseconds(c.createdMs)));
    }
  }
}

}  // namespace
}  // namespace multisoap
