/*
 * Compares a request's address and browser with those its session recorded, throwing at the first
 * mismatch. A live session is reduced to its recorded values, so both entry points share one rule.
 */
#include "extension/web/SecurityChecks.h"

#include "extension/web/HostErrors.h"
#include "text/AsciiCase.h"

namespace multisoap {
void checkSessionSecurity(const TWebSession& session, const ClientInfo& request, bool restrictIPs) {
  const TAppForm* page = session.page();
  // A session without a page skips the browser check.
  checkClientSecurity(session.clientAddress(), session.browserType(), page != nullptr && page->BrowserSecurityCheck(),
                      request, restrictIPs);
}

void checkClientSecurity(const std::string& sessionAddress, TBrowserType sessionBrowser, bool browserCheck,
                         const ClientInfo& request, bool restrictIPs) {
  // Addresses are compared as text.
  if (restrictIPs && !equalsIgnoringCase(sessionAddress, request.address)) throw host_errors::ipMismatch();
  if (browserCheck && sessionBrowser != request.browser) throw host_errors::browserMismatch();
}

}  // namespace multisoap
