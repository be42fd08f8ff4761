// A store's password, kept in a file of its own so that it never shows on a command line or in an
// address.
#pragma once

#include <string>

namespace multisoap::redis {

// The first line of the file, without its line end; empty when path is empty. Throws StoreError when
// the file cannot be read.
std::string readPasswordFile(const std::string& path);

}  // namespace multisoap::redis
