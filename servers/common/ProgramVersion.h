// What --version prints for both programs.
#pragma once

#include <string>
#include <string_view>

namespace multisoap::tools {

// "PROGRAM VERSION", and " (git DESCRIBE)" for a build from a git checkout; one line with its newline.
std::string versionText(std::string_view program);

}  // namespace multisoap::tools
