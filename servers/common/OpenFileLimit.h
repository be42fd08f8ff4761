// The open-file limit, which bounds how many connections a server can hold.
#pragma once

#include <cstddef>

namespace multisoap::tools {

// Raises the soft limit to the hard one; returns the soft limit in force afterwards.
std::size_t raiseOpenFileLimit();

}  // namespace multisoap::tools
