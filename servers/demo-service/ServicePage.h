// The short HTML page that a plain GET of a service path shows.
#pragma once

#include <string>

namespace multisoap::demo {

std::string renderServicePage(const std::string& path);

}  // namespace multisoap::demo
