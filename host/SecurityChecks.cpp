/*
 * Compares a request with the session it names, first by client address and then by browser type,
 * and throws at the first mismatch.
 */
#include "host/SecurityChecks.h"

#include <algorithm>
#include <cctype>

#include "host/HostErrors.h"

namespace multisoap {
namespace {

bool sameAddress(std::string_view a, std::string_view b) {
  // Given both ends, std::equal also compares lengths, so a mere prefix never matches.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

}  // namespace

void checkSessionSecurity(const TWebSession& session, const ClientInfo& request, bool restrictIPs) {
  if (restrictIPs && !sameAddress(session.clientAddress(), request.address)) throw host_errors::ipMismatch();
  const TAppForm* page = session.page();
  // A session without a page skips the browser check.
  if (page != nullptr && page->BrowserSecurityCheck() && session.browserType() != request.browser) {
    throw host_errors::browserMismatch();
  }
}

}  // namespace multisoap
