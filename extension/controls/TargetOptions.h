// How a link opens its new browser window.
#pragma once

#include <string>

namespace multisoap {

struct TTargetOptions {
  bool AddressBar = false;
  bool Menu = false;
  bool Resizable = true;
  bool Scrollbars = true;
  bool Toolbar = false;
  int Left = -1;  // -1: left to the browser
  int Top = -1;
  int Width = -1;
  int Height = -1;
  std::string WindowName;  // empty: a new, unnamed window each time

  // The window.open() feature string, e.g. "toolbar=no,menubar=no,location=no,scrollbars=yes,resizable=yes".
  std::string windowFeatures() const;
};

}  // namespace multisoap
