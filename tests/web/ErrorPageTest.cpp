/*
 * Checks the error page in its two forms: the built-in HTML and a template file read from a
 * directory. Each test works in its own temporary directory, so the built-in page appears unless
 * the test writes an AppError.html there. Either way the application's name and the message are
 * escaped before they enter the page.
 */
#include "extension/web/ErrorPage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TestServers.h"

namespace multisoap {
namespace {

using test::TempDir;

// Creates the missing directories first, as an ofstream does not. The stream is a temporary and
// closes at the end of the statement, so the text is complete on disk before a page is rendered.
// Binary mode keeps the newlines unchanged.
void writeFile(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(ErrorPage, TitleAndCentredHeadingNameTheApplicationAndTheMessageFollows) {
  TempDir dir;
  const std::string page = ErrorPage("multisoap SOAP client", dir.path() / "Templates").render("Device not supported");
  EXPECT_NE(page.find("<title>multisoap SOAP client Error</title>"), std::string::npos) << page;
  const std::size_t heading = page.find("<h1 style=\"text-align:center\">multisoap SOAP client Error</h1>");
  ASSERT_NE(heading, std::string::npos) << page;
  const std::size_t message = page.find("Device not supported");
  ASSERT_NE(message, std::string::npos);
  // The message must come after the heading, not merely be somewhere on the page.
  EXPECT_GT(message, heading);
}

TEST(ErrorPage, EscapesDescriptionAndMessage) {
  TempDir dir;
  const ErrorPage errorPage("Tom & Jerry's <app>", dir.path() / "Templates");
  const std::string page = errorPage.render("Resource <script>alert(\"x\")</script> & 'y' not found.");
  // All five special characters are covered, the apostrophe as &#39; and the double quote as
  // &quot;.
  EXPECT_NE(page.find("Resource &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;y&#39; not found."),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<title>Tom &amp; Jerry&#39;s &lt;app&gt; Error</title>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<app>"), std::string::npos);
}

TEST(ErrorPage, UsesTheTemplateWhenPresent) {
  TempDir dir;
  const ErrorPage errorPage("My <App>", dir.path() / "Templates");
  // Written after errorPage was constructed, so the template has to be looked up when rendering.
  // {%MESSAGE%} occurs twice and both are filled; {%OTHER%} is unknown and stays as it stands.
  writeFile(dir.path() / "Templates" / "AppError.html",
            "<html><title>{%APPLICATION%}</title><b>{%MESSAGE%}</b>|{%MESSAGE%}|{%OTHER%}</html>\n");
  // A placeholder's text inside a value stays as it is.
  EXPECT_EQ(errorPage.render("a < b {%APPLICATION%}"),
            "<html><title>My &lt;App&gt;</title><b>a &lt; b {%APPLICATION%}</b>|a &lt; b {%APPLICATION%}|"
            "{%OTHER%}</html>\n");

  // Taken away again: the built-in page.
  std::filesystem::remove(dir.path() / "Templates" / "AppError.html");
  // The same object falls back to the built-in page, so the template is not kept from the earlier
  // call.
  EXPECT_NE(errorPage.render("x").find("<title>My &lt;App&gt; Error</title>"), std::string::npos);
}

TEST(ErrorPage, IgnoresATemplateThatIsNoFile) {
  TempDir dir;
  // Makes a directory with the template's name. A check that the path merely exists would accept
  // it, yet the built-in page must be used.
  std::filesystem::create_directories(dir.path() / "Templates" / "AppError.html");
  const std::string page = ErrorPage("App", dir.path() / "Templates").render("boom");
  EXPECT_NE(page.find("<title>App Error</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("boom"), std::string::npos);
}

}  // namespace
}  // namespace multisoap
