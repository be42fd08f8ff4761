// Every error page says its language, so that a screen reader reads its English text as English; an
// operator's template is served as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension/web/ErrorPage.h"
#include "extension/web/LayerErrorPage.h"
#include "tests/support/TestServers.h"

namespace multisoap {
namespace {

TEST(ErrorPageLanguage, EveryBuiltInErrorPageIsMarkedEnglish) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string page;
  };
  const std::vector<Case> cases = {
      {"error page", ErrorPage("App", dir.path() / "Templates").render("Session not found. Session may have expired.")},
      {"request layer's page", layerErrorPage("No data modules registered")},
      {"internal application error", internalApplicationErrorPage("CoInitializeEx failed: 0x80004005", "/EXEC")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.page.find("<html"), c.page.find("<html lang=\"en\">")) << c.page;
    EXPECT_NE(c.page.find("<html lang=\"en\">"), std::string::npos) << c.page;
  }
}

}  // namespace
}  // namespace multisoap
