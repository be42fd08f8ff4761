// A page's background image; with no image the browser's default background shows.
#pragma once

#include <string>

namespace multisoap {

struct TWebBackground {
  std::string URL;     // empty: no image
  bool Fixed = false;  // the image stays put while the page scrolls
};

}  // namespace multisoap
