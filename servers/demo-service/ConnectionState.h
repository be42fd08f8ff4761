// What demo-service keeps of one open connection, from libmicrohttpd's start notification to its
// close notification: the guard's part, the socket that a late head is closed through, and how the
// connection was admitted.
#pragma once

#include <string>

#include "servers/common/ConnectionGuard.h"

namespace multisoap::demo {

struct ConnectionState : tools::GuardedConnection {
  int socket = -1;       // the library's; only for LateHeads::close
  std::string address;   // the client's, as the guard counts it
  bool admitted = false;  // holds a place in the guard until the close notification
  bool refused = false;   // over a limit: its head gets the refusal, and it is closed
};

}  // namespace multisoap::demo
