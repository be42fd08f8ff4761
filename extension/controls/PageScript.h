// The page's browser script, carried inside the library and served as a built-in file.
#pragma once

#include <string_view>

namespace multisoap {

constexpr std::string_view kPageScriptName = "multisoap.js";  // served as <extension path>/JS/multisoap.js
std::string_view pageScript();

}  // namespace multisoap
