// ASCII case for protocol names (header names, encoding labels): independent of the locale.
#pragma once

#include <string_view>

namespace multisoap::tools {

bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace multisoap::tools
