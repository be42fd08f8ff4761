// The address and browser checks of a request for an existing session, in this order.
#pragma once

#include "extension/web/SessionList.h"
#include "extension/web/WebSession.h"

namespace multisoap {

// Throws host_errors::ipMismatch() or host_errors::browserMismatch(); returns when the request passes.
void checkSessionSecurity(const TWebSession& session, const ClientInfo& request, bool restrictIPs);

}  // namespace multisoap
