// Which browser a User-Agent names, and which client class the configuration makes of it.
#pragma once

#include <string_view>

#include "extension/controls/BrowserType.h"

namespace multisoap {

enum class TClientClass { html40, html32, wap };

struct Browser32Behaviour {
  bool Netscape4As32 = true;
  bool Netscape6As32 = true;
  bool IExplorer4As32 = true;
};

// The seven rules, first match wins, letter case ignored.
TBrowserType classifyBrowser(std::string_view userAgent);
TClientClass clientClassOf(TBrowserType type, const Browser32Behaviour& behaviour);

}  // namespace multisoap
