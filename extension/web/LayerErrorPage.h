// The web request layer's own small pages, for failures outside the dispatcher's error page.
#pragma once

#include <string>
#include <string_view>

namespace multisoap {

// No module could be had, or the layer itself failed: names the error and its message.
std::string layerErrorPage(std::string_view message);

// A failure before or after dispatch inside the web module (a failing apartment entry): headed
// "Internal Application Error", with the message and the request's path information.
std::string internalApplicationErrorPage(std::string_view message, std::string_view pathInfo);

}  // namespace multisoap
