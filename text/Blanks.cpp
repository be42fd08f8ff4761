/*
 * Trims by narrowing a view into the caller's text, which must outlive the result.
 */
#include "text/Blanks.h"

namespace multisoap {

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace multisoap
