// The open-file limit, which bounds how many connections the host can hold.
#pragma once

#include <cstddef>

#include "servers/common/OpenFileLimit.h"

namespace multisoap::exthost {

using tools::raiseOpenFileLimit;

// How many of asked connections fit openFiles descriptors, leaving room for the extension's own files
// and sockets and the server's.
std::size_t connectionsThatFit(std::size_t asked, std::size_t openFiles);

}  // namespace multisoap::exthost
