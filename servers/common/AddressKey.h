// What the two servers count connections by: a client's address without its port.
#pragma once

#include <sys/socket.h>

#include <string>

namespace multisoap::tools {

// The address's raw bytes (4 for IPv4, 16 for IPv6); empty for any other family or none.
std::string addressKey(const sockaddr* address);

}  // namespace multisoap::tools
