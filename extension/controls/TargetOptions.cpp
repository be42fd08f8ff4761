/*
 * Builds the window.open() feature string: the yes/no switches come first, then the coordinates
 * that are set.
 */
#include "extension/controls/TargetOptions.h"

namespace multisoap {

namespace {
const char* yesNo(bool on) { return on ? "yes" : "no"; }
}  // namespace

std::string TTargetOptions::windowFeatures() const {
  std::string features = std::string("toolbar=") + yesNo(Toolbar) + ",menubar=" + yesNo(Menu) +
                         ",location=" + yesNo(AddressBar) + ",scrollbars=" + yesNo(Scrollbars) +
                         ",resizable=" + yesNo(Resizable);
  const auto coordinate = [&features](const char* name, int value) {
    // Zero is a real position and is written; a negative value is omitted. With only Left 0 and
    // Width 640 set, the string ends in ",left=0,width=640".
    if (value >= 0) features += std::string(",") + name + "=" + std::to_string(value);
  };
  coordinate("left", Left);
  coordinate("top", Top);
  coordinate("width", Width);
  coordinate("height", Height);
  return features;
}

}  // namespace multisoap
