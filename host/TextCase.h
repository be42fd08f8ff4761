// ASCII letter case, as commands, addresses and User-Agents are compared.
#pragma once

#include <string>
#include <string_view>

namespace multisoap {

bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string upperCase(std::string_view text);

}  // namespace multisoap
