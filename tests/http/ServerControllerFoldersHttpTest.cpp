// The folders beside the extension library: the error-page template and the cache folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/http/ServerControllerPageText.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

// Checks how the extension uses the folders next to its library. One test installs an error
// template and compares whole response bodies, so any stray text around the filled placeholders
// fails it; the other follows the Cache folder from a running host to a stopped one.
TEST(ServerControllerFolders, ErrorPageTemplateFromTheTemplatesFolder) {
  ExtensionHostOptions options;
  options.prepareFolder = [](const std::filesystem::path& folder) {
    // Must come first: ofstream does not create missing directories and would fail without an
    // exception.
    std::filesystem::create_directories(folder / "Templates");
    std::ofstream(folder / "Templates" / "AppError.html", std::ios::binary)
        << "<html><body>T:{%APPLICATION%}|{%MESSAGE%}</body></html>";
  };
  ExtensionHost host(options);
  Browser browser;

  const HttpResponse plain = browser.get(host.url("nonsense"));
  EXPECT_EQ(plain.status, 500);
  EXPECT_EQ(plain.body, "<html><body>T:multisoap SOAP client|Unrecognized Command: : NONSENSE:</body></html>");

  // The command comes from the address bar: it reaches the page as text only.
  const HttpResponse markup = browser.get(host.url("%3Cscript%3Ex'%22"));
  // The address decodes to <script>x'" and is upper-cased before it is escaped, which is why the
  // entities themselves stay in lower case.
  EXPECT_EQ(markup.status, 500);
  EXPECT_EQ(markup.body,
            "<html><body>T:multisoap SOAP client|Unrecognized Command: : &lt;SCRIPT&gt;X&#39;&quot;:</body></html>");
}

TEST(ServerControllerFolders, CacheFolderLivesWhileTheExtensionIsLoaded) {
  ExtensionHost host;
  const std::filesystem::path cache = host.folder() / "Cache";
  EXPECT_TRUE(std::filesystem::is_directory(cache));
  Browser browser;
  EXPECT_EQ(browser.get(host.url("start")).status, 200);
  EXPECT_EQ(host.stop(), 0);
  // Checked while the host object still exists, so the removal is tied to stop() and not to the
  // destructor.
  EXPECT_FALSE(std::filesystem::exists(cache));
}

}  // namespace
}  // namespace multisoap::test
