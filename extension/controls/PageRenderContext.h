// What a rendering needs from the request layer; the page knows nothing else of HTTP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace multisoap {

struct PageRenderContext {
  std::string submitUrl;              // where the form posts: the extension's path + "/EXEC"
  std::string scriptUrl;              // the page script: the extension's path + "/JS/multisoap.js"
  std::uint64_t pageNumber = 0;       // the session's current page number, for resynchronisation
  std::optional<std::string> alert;   // a message to show once, after the page has loaded
};

}  // namespace multisoap
