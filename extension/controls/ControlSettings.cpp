/*
 * Translates stored cursor and alignment choices into CSS keywords for the controls' styles; for
 * an empty keyword, appendStyle leaves the property out.
 */
#include "extension/controls/ControlSettings.h"

namespace multisoap {

const char* cssCursor(TCursor cursor) {
  switch (cursor) {
    case TCursor::crAuto: return "";
    case TCursor::crDefault: return "default";
    case TCursor::crCrossHair: return "crosshair";
    case TCursor::crHandPoint: return "pointer";
    case TCursor::crHelp: return "help";
    case TCursor::crMove: return "move";
    case TCursor::crText: return "text";
    case TCursor::crWait: return "wait";
  }
  // A value outside the enumeration acts like crAuto.
  return "";
}

const char* cssTextAlign(TAlignment alignment) {
  switch (alignment) {
    case TAlignment::taLeftJustify: return "left";
    case TAlignment::taRightJustify: return "right";
    case TAlignment::taCenter: return "center";
  }
  // A value outside the enumeration falls back to left, so the result is never empty.
  return "left";
}

}  // namespace multisoap
