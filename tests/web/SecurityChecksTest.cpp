/*
 * Runs the session security check over a table of requests, each against a new session bound to
 * one address and browser. A row names the page the session holds, whether addresses are
 * restricted, and the refusal expected, if there is one. Passing rows must not throw; the others
 * must throw an EHostError with the right message and status 500. The session's address and
 * browser are checked after a refusal.
 */
#include "extension/web/SecurityChecks.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "extension/web/HostErrors.h"
#include "extension/controls/AppForm.h"
#include "tests/support/TestServers.h"

namespace multisoap {
namespace {

// Exists to set the inherited flag that decides whether a page asks for the browser check.
class CheckedPage : public TAppForm {
 public:
  explicit CheckedPage(bool browserSecurityCheck) { browserSecurityCheck_ = browserSecurityCheck; }
};

// A session with no page and one whose page has the check off are separate cases, though both let
// another browser through.
enum class PageKind { none, checked, unchecked };

struct Case {
  const char* name;
  PageKind page;
  bool restrictIPs;
  const char* requestAddress;
  TBrowserType requestBrowser;
  std::optional<std::string> refusal;  // the message, or nothing when the request passes
};

TEST(SecurityChecks, AddressFirstThenBrowser) {
  // Taken from the same functions as the errors themselves, so the test pins which refusal comes,
  // not its wording. The row with both address and browser wrong expects ip, which fixes the
  // order.
  const std::string ip = host_errors::ipMismatch().message();
  const std::string browser = host_errors::browserMismatch().message();
  const Case cases[] = {
      {"same address and browser", PageKind::checked, true, "fe80::1", TBrowserType::brNetscape7, std::nullopt},
      {"address differs only in case", PageKind::checked, true, "FE80::1", TBrowserType::brNetscape7, std::nullopt},
      {"other address", PageKind::checked, true, "fe80::2", TBrowserType::brNetscape7, ip},
      {"address prefix only", PageKind::checked, true, "fe80::", TBrowserType::brNetscape7, ip},
      {"other address, addresses not restricted", PageKind::checked, false, "fe80::2", TBrowserType::brNetscape7,
       std::nullopt},
      {"other browser", PageKind::checked, true, "fe80::1", TBrowserType::brIE, browser},
      {"other address and browser: address first", PageKind::checked, true, "10.0.0.1", TBrowserType::brIE, ip},
      {"other browser, page without the check", PageKind::unchecked, true, "fe80::1", TBrowserType::brIE,
       std::nullopt},
      {"other browser, session without a page", PageKind::none, true, "fe80::1", TBrowserType::brIE, std::nullopt},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so no row depends on an earlier one. Every session starts with
    // fe80::1 and brNetscape7; the rows vary only the request and the page.
    TWebSession session("0123456789abcdef0123456789abcdef", std::chrono::system_clock::now(), "fe80::1",
                        TBrowserType::brNetscape7, std::chrono::minutes(10), dir.path() / "session");
    if (c.page != PageKind::none) session.setPage(std::make_unique<CheckedPage>(c.page == PageKind::checked));
    const ClientInfo request{c.requestAddress, c.requestBrowser};
    if (!c.refusal) {
      EXPECT_NO_THROW(checkSessionSecurity(session, request, c.restrictIPs));
      continue;
    }
    try {
      checkSessionSecurity(session, request, c.restrictIPs);
      ADD_FAILURE() << "request passed";
    } catch (const EHostError& e) {
      EXPECT_EQ(e.message(), *c.refusal);
      EXPECT_EQ(e.status(), 500);
    }
    // The session is left as it was.
    EXPECT_EQ(session.clientAddress(), "fe80::1");
    EXPECT_EQ(session.browserType(), TBrowserType::brNetscape7);
  }
}

}  // namespace
}  // namespace multisoap
