/*
 * Tests SessionKey in both directions: generate joins a random 32-digit hex part with a creation
 * time, toString writes them with a dash between, and parse reads them back. The random part is
 * checked with statistics over many keys made for one fixed moment, so that any difference between
 * them has to come from the generator. The parse table then covers text that generate would not
 * produce.
 */
#include "extension/web/SessionKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace multisoap {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

const system_clock::time_point kCreated{milliseconds(1'798'000'000'123)};

// In 2,000 keys the chance that one position misses a given digit is (15/16)^2000, about e^-129,
// so demanding all 16 digits at each of the 32 positions does not make the test flaky.
TEST(SessionKey, IdentifyingPartIs128RandomBitsInHex) {
  std::set<std::string> ids;
  std::array<std::set<char>, 32> seenAt;  // a stuck digit anywhere would show as one value only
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

// Valid for lower-case hex digits only, which is what the ids hold: 'c' gives 99 - 97 + 10 = 12.
int hexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Keys made at the same moment share their creation time and nothing else. Every bound below is
// six standard deviations or a probability below 1e-7 for a true random source, so a pass never flakes
// and a counter, a clock-derived or a stuck part fails.
TEST(SessionKey, HundredThousandKeysAreDistinctAndShareNoStructure) {
  constexpr int kKeys = 100'000;
  std::vector<std::string> ids;
  ids.reserve(kKeys);
  std::unordered_set<std::string> texts;
  for (int i = 0; i < kKeys; ++i) {
    const SessionKey key = SessionKey::generate(kCreated);
    ASSERT_EQ(key.id.size(), 32u);
    ASSERT_EQ(key.toString(), key.id + "-1798000000123");
    texts.insert(key.toString());
    ids.push_back(key.id);
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kKeys));

  std::array<std::array<int, 16>, 32> digits{};
  std::array<int, 128> ones{};
  long long distance = 0;  // bits that differ between keys made one after the other
  for (int k = 0; k < kKeys; ++k) {
    for (std::size_t p = 0; p < 32; ++p) {
      const int value = hexValue(ids[k][p]);
      ++digits[p][value];
      // Bits are numbered from the most significant one of each digit: an 8 at position p counts
      // towards ones[p * 4].
      for (int b = 0; b < 4; ++b) ones[p * 4 + b] += (value >> (3 - b)) & 1;
      // XOR leaves a 1 for each bit in which neighbouring keys differ. A counter would change just
      // a few bits from key to key, where random ids differ in about 64 of 128.
      if (k > 0) distance += std::bitset<4>(value ^ hexValue(ids[k - 1][p])).count();
    }
  }
  // One standard deviation is sqrt(25,000), about 158, so each bit may be set in 50,000 keys give
  // or take about 949.
  const double bitSigma = std::sqrt(kKeys * 0.25);
  for (std::size_t p = 0; p < 32; ++p) {
    EXPECT_EQ(std::count(digits[p].begin(), digits[p].end(), 0), 0) << "a digit never seen at " << p;
  }
  for (std::size_t bit = 0; bit < ones.size(); ++bit) {
    EXPECT_LT(std::abs(ones[bit] - kKeys / 2), 6 * bitSigma) << "bit " << bit;
  }
  // 99,999 pairs of 128 bits make 12,799,872 compared bits; half of them, 6,399,936, should
  // differ, within about 10,733.
  const double pairBits = (kKeys - 1) * 128.0;
  EXPECT_LT(std::abs(distance - pairBits / 2), 6 * std::sqrt(pairBits * 0.25));

  // Neighbours in sorted order have the longest common prefixes. For 100,000 random ids the chance
  // that any two share 14 leading digits is below C(100000, 2) / 16^14, about 7e-8.
  std::sort(ids.begin(), ids.end());
  std::size_t longest = 0;
  for (std::size_t k = 1; k < ids.size(); ++k) {
    // The offset of the first difference is the length of the shared prefix; two equal ids would
    // give 32 and fail.
    const auto diff = std::mismatch(ids[k].begin(), ids[k].end(), ids[k - 1].begin());
    longest = std::max(longest, static_cast<std::size_t>(diff.first - ids[k].begin()));
  }
  EXPECT_LT(longest, 14u);
}

TEST(SessionKey, TextCarriesCreationTimeInMillisecondsAndParsesBack) {
  // The extra 789 microseconds must be dropped, or the key would not equal its own text after
  // parsing.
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
  // The text is split at the first dash, so "--5" leaves "-5" as a creation time, which is not all
  // digits. The limit rows assume a clock of 64-bit nanoseconds: 2^63 ns is just under
  // 9,223,372,036,855 ms, so ...854 fits and ...855 does not.
  const Case cases[] = {
      {"empty", "", "", false, false, 0},
      {"well formed", id + "-42", id, true, true, 42},
      {"other creation time", id + "-1798000000124", id, true, true, 1'798'000'000'124},
      {"no creation time", id, id, true, false, 0},
      {"empty creation time", id + "-", id, true, false, 0},
      {"creation time with letters", id + "-12x", id, true, false, 0},
      {"signed creation time", id + "--5", id, true, false, 0},
      {"creation time out of range", id + "-9999999999999999", id, true, false, 0},
      {"latest creation time the clock holds", id + "-9223372036854", id, true, true, 9'223'372'036'854},
      {"creation time just past the clock", id + "-9223372036855", id, true, false, 0},
      {"creation time far past the clock", id + "-999999999999999", id, true, false, 0},
      {"creation time past 64 bits", id + "-99999999999999999999", id, true, false, 0},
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
    // The creation time is compared for well-formed keys only; the zeros in the other rows are
    // fillers.
    if (c.wellFormed) {
      EXPECT_EQ(parsed.created, system_clock::time_point(milliseconds(c.createdMs)));
    }
  }
}

}  // namespace
}  // namespace multisoap
