// UTF-8 repair, as the Encoding Standard decodes: one U+FFFD for each maximal subpart of an
// ill-formed sequence, so every decoder of the extension turns the same bytes into the same text.
#include "text/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace multisoap {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

std::string times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct RepairCase {
  const char* name;
  std::string bytes;
  std::string repaired;
};

// The standard's examples of ill-formed input, then the edges of each sequence length.
const std::vector<RepairCase> kRepairs = {
    {"cut-short sequences among text", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + times(3, R) + "b" + R + "c" + times(2, R) + "d"},
    {"non-shortest forms", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", times(8, R) + "A"},
    {"surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", times(8, R) + "A"},
    {"beyond U+10FFFF and stray bytes", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", times(5, R) + "A" + times(2, R) + "B"},
    {"truncated sequences back to back", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", times(4, R) + "A"},
    {"cut short by the end", "a\xF0\x9F\x98", "a" + R},
    {"lead bytes that never start a sequence", "\xC0\xC1\xF5\xFF", times(4, R)},
    {"lone continuation bytes", "\x80\xBF", times(2, R)},
    {"well-formed edges kept",
     "\x7F \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",
     "\x7F \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"},
    {"NUL is well formed", std::string("a\0b", 3), std::string("a\0b", 3)},
    {"empty", "", ""},
};

TEST(Utf8, RepairsEachMaximalSubpartWithOneReplacement) {
  for (const RepairCase& c : kRepairs) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validUtf8(c.bytes), c.repaired);
  }
}

TEST(Utf8, DecoderStepsOverOneMaximalSubpartAtATime) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::size_t, char32_t>> steps;  // end of each step, its code point (0 for none)
  };
  const std::vector<Case> cases = {
      {"four-byte form", "\xF0\x9F\x98\x80", {{4, 0x1F600}}},
      {"cut short, then ASCII", "\xE2\x82" "a", {{2, 0}, {3, 'a'}}},
      {"second byte out of range starts anew", "\xE0\x9F\x80", {{1, 0}, {2, 0}, {3, 0}}},
      {"U+FFFD itself is a character", "\xEF\xBF\xBD", {{3, 0xFFFD}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t pos = 0;
    for (const auto& [end, codePoint] : c.steps) {
      const std::optional<char32_t> decoded = decodeUtf8(c.bytes, pos);
      EXPECT_EQ(pos, end);
      EXPECT_EQ(decoded.value_or(0), codePoint);
    }
    EXPECT_EQ(pos, c.bytes.size());
  }
}

TEST(Utf8, PrefixCountsCharactersAndRepairsAsTheDecoderDoes) {
  EXPECT_EQ(utf8Prefix("\xC3\xA4\xC3\xB6\xC3\xBC", 2), "\xC3\xA4\xC3\xB6");
  EXPECT_EQ(utf8Prefix("ab\xFF", 10), "ab" + R);
  EXPECT_EQ(utf8Prefix("abc", 0), "");
  // A cut-short sequence is one character, the same one validUtf8 gives.
  EXPECT_EQ(utf8Prefix("\xE2\x82" "ab", 2), R + "a");
  EXPECT_EQ(utf8Prefix("x\xF0\x9F\x98", 10), validUtf8("x\xF0\x9F\x98"));
}

}  // namespace
}  // namespace multisoap
