// A control's stored font: size in points, style and colour; no family, so the browser's default applies.
#pragma once

#include "extension/controls/Color.h"

namespace multisoap {

struct TWebFont {
  int Size = 10;  // points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  TColor Color = clNone;  // clNone: the browser's text colour

  // The size in CSS pixels at 96 dpi, rounded: 10 pt is 13 px.
  int pixelSize() const { return (Size * 96 + 36) / 72; }
};

}  // namespace multisoap
