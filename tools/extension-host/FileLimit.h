// The open-file limit, which bounds how many connections the host can hold.
#pragma once

#include <cstddef>

namespace multisoap::exthost {

// Raises the soft limit to the hard one; returns the soft limit in force afterwards.
std::size_t raiseOpenFileLimit();

// How many of asked connections fit openFiles descriptors, leaving room for the extension's own files
// and sockets and the server's.
std::size_t connectionsThatFit(std::size_t asked, std::size_t openFiles);

}  // namespace multisoap::exthost
