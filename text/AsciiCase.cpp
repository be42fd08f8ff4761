#include "text/AsciiCase.h"

#include <algorithm>

namespace multisoap {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return asciiUpper(x) == asciiUpper(y); });
}

bool lessIgnoringCase(std::string_view a, std::string_view b) {
  // Bytes compare unsigned: text beyond ASCII sorts after it, as in plain byte order.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(asciiLower(x)) < static_cast<unsigned char>(asciiLower(y));
  });
}

std::string upperCase(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), asciiUpper);
  return upper;
}

}  // namespace multisoap
