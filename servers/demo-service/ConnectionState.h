// What demo-service keeps of one open connection, from libmicrohttpd's start notification to its
// close notification: the guard's part (it holds a place there throughout), the socket that a late
// head is closed through, and whether it was refused.
#pragma once

#include <string>

#include "servers/common/ConnectionGuard.h"

namespace multisoap::demo {

struct ConnectionState : tools::GuardedConnection {
  int socket = -1;       // the library's; only for LateHeads::close
  std::string address;   // the client's, as the guard counts it
  bool refused = false;   // over a limit: its head gets the refusal, and it is closed
};

}  // namespace multisoap::demo
