#include "host/TextCase.h"

#include <algorithm>

namespace multisoap {

namespace {
// Not std::toupper: the locale must not change how a command or an address compares.
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return asciiUpper(x) == asciiUpper(y); });
}

std::string upperCase(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), asciiUpper);
  return upper;
}

}  // namespace multisoap
