#include "extension/web/SecurityChecks.h"

#include "extension/web/HostErrors.h"
#include "text/AsciiCase.h"

namespace multisoap {
void checkSessionSecurity(const TWebSession& session, const ClientInfo& request, bool restrictIPs) {
  if (restrictIPs && !equalsIgnoringCase(session.clientAddress(), request.address)) throw host_errors::ipMismatch();
  const TAppForm* page = session.page();
  if (page != nullptr && page->BrowserSecurityCheck() && session.browserType() != request.browser) {
    throw host_errors::browserMismatch();
  }
}

}  // namespace multisoap
