/*
 * Formats stored colours as CSS text: rgb 0xFF gives "#0000ff".
 */
#include "extension/controls/Color.h"

#include <cstdio>

namespace multisoap {

std::string cssColor(TColor color) {
  if (color.kind != TColor::Kind::Rgb) return {};
  // Holds "#", six digits and the terminating null; masking rgb guarantees the fit.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%06x", static_cast<unsigned>(color.rgb & 0xFFFFFFu));
  return buffer;
}

}  // namespace multisoap
