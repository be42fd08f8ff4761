// The address and browser checks of a request for an existing session, in this order.
#pragma once

#include "extension/web/SessionList.h"
#include "extension/web/WebSession.h"

namespace multisoap {

// Throws host_errors::ipMismatch() or host_errors::browserMismatch(); returns when the request passes.
void checkSessionSecurity(const TWebSession& session, const ClientInfo& request, bool restrictIPs);
// The same for a session known only by what it recorded (a stored copy); browserCheck: its page asks
// for the browser check.
void checkClientSecurity(const std::string& sessionAddress, TBrowserType sessionBrowser, bool browserCheck,
                         const ClientInfo& request, bool restrictIPs);

}  // namespace multisoap
