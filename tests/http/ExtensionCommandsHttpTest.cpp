// The extension's URL commands through the real extension-host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/http/ExtensionRawHttp.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One extension-host serves the whole suite, so host() may be used only between suite set-up and
// tear-down. Tests stay independent because each brings its own Browser, or sends requests without
// one.
class ExtensionCommandsHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ExtensionHostOptions options;
    // Lays out files on both sides of the served folder: hello.txt is the one that may be fetched,
    // while everything containing "secret" lies outside Files and is reachable from it only by
    // ".." or through a link.
    options.prepareFolder = [](const std::filesystem::path& folder) {
      std::filesystem::create_directories(folder / "Files" / "sub");
      std::ofstream(folder / "Files" / "hello.txt") << "hello files";
      std::ofstream(folder / "Files" / "sub" / "inner.txt") << "inner";
      std::ofstream(folder / "secret.txt") << "secret";
      // The link's own path lies inside Files, so a check of the path's text alone would let it
      // pass; it has to be refused because of where it leads.
      std::filesystem::create_symlink(folder / "secret.txt", folder / "Files" / "link.txt");
      std::filesystem::create_directories(folder / "outside");
      std::ofstream(folder / "outside" / "marker.txt") << "secret";
      // Here the last component is an ordinary file and the link is a folder on the way to it,
      // which a check of the final name alone would overlook.
      std::filesystem::create_directory_symlink(folder / "outside", folder / "Files" / "linkdir");
    };
    host_ = std::make_unique<ExtensionHost>(std::move(options));
  }
  static void TearDownTestSuite() { host_.reset(); }
  static ExtensionHost& host() { return *host_; }

 private:
  static std::unique_ptr<ExtensionHost> host_;
};

std::unique_ptr<ExtensionHost> ExtensionCommandsHttpTest::host_;

TEST_F(ExtensionCommandsHttpTest, StartInAnyLetterCaseShowsTheMainPage) {
  for (const char* command : {"start", "START", "Start"}) {
    SCOPED_TRACE(command);
    Browser browser;
    const HttpResponse response = browser.get(host().url(command));
    EXPECT_EQ(response.status, 200);
    EXPECT_THAT(response.body, HasSubstr("action=\"/multisoap/EXEC\""));
    EXPECT_THAT(response.body, HasSubstr("GetValue"));
    // The browser starts with an empty cookie store, so both cookies come from this single answer.
    EXPECT_EQ(browser.cookies.size(), 2u);
  }
}

TEST_F(ExtensionCommandsHttpTest, TheExtensionPathAloneAndUnknownCommandsAreUnrecognised) {
  struct Case {
    std::string url;
    std::string message;
  };
  // The message names only the first path segment, in upper case: "whatever/else" gives
  // "WHATEVER", and the bare extension path gives an empty place. A missing JS resource has a
  // message of its own that keeps the name as it was sent.
  const Case cases[] = {
      {host().baseUrl() + "/multisoap", "Unrecognized Command: : :"},
      {host().baseUrl() + "/multisoap/", "Unrecognized Command: : :"},
      {host().url("whatever/else"), "Unrecognized Command: : WHATEVER:"},
      {host().url("JS/none.js"), "Resource JS/none.js not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const HttpResponse response = Browser().get(c.url);
    EXPECT_EQ(response.status, 500);
    EXPECT_THAT(response.body, HasSubstr("<title>multisoap SOAP client Error</title>"));
    EXPECT_THAT(response.body, HasSubstr(c.message));
  }
}

TEST_F(ExtensionCommandsHttpTest, BuiltInFilesNeedNoSessionNorCookie) {
  struct Case {
    const char* command;
    const char* contentType;
  };
  const Case cases[] = {{"JS/multisoap.js", "application/javascript"}, {"js/MULTISOAP.JS", "application/javascript"},
                        {"GFX/tp.gif", "image/gif"},                    {"FAVICON.ICO", "image/x-icon"},
                        {"favicon.ico", "image/x-icon"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Sent without a Browser, so no cookie from an earlier answer can go along.
    HttpRequest request;
    request.url = host().url(c.command);
    const HttpResponse response = httpExchange(request);
    EXPECT_EQ(response.status, 200);
    // Only the beginning is compared, which leaves room for a parameter such as a charset.
    EXPECT_THAT(response.header("Content-Type").value_or(""), StartsWith(c.contentType));
    EXPECT_FALSE(response.body.empty());
    EXPECT_TRUE(response.header("Expires"));
    EXPECT_TRUE(response.headersNamed("Set-Cookie").empty());
  }
}

TEST_F(ExtensionCommandsHttpTest, SubmissionFromABrowserWithoutCookiesIsRefused) {
  Browser browser;
  browser.acceptCookies = false;
  // The start page still comes although its cookies are dropped; the refusal shows only at the
  // next request, which arrives without them.
  EXPECT_EQ(browser.get(host().url("start")).status, 200);
  const HttpResponse response = browser.post(host().url("EXEC"), {{"msPage", "1"}, {"msButton", "WebButton1"}});
  // The refusal is an ordinary page with status 200, so only its text tells it from success.
  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(response.body,
              HasSubstr("Your browser does not seem to support cookies or they are disactivated"));
}

TEST_F(ExtensionCommandsHttpTest, StaticFilesStayInsideTheirFolder) {
  // Targets have to arrive exactly as spelled, since a client that resolves ".." itself would
  // never put the host to the test. This first request proves that the folder is served at all,
  // without which every 404 below would mean nothing.
  const RawReply served = rawGet(host().port(), "/multisoap/FILES/hello.txt");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "hello files");
  EXPECT_EQ(rawGet(host().port(), "/multisoap/filesnc/hello.txt").body, "hello files");

  // Some entries do not leave the folder: sub/inner.txt and ./hello.txt are inside it and still
  // get 404, so only a plain file name directly in the folder is served. "%252e" decodes once to
  // the literal text "%2e", and it must not be decoded a second time into a dot.
  const char* escapes[] = {
      "/multisoap/FILES/../secret.txt",        "/multisoap/FILES/..%2Fsecret.txt",
      "/multisoap/FILES/..%2fsecret.txt",      "/multisoap/FILES/%2e%2e%2fsecret.txt",
      "/multisoap/FILES/..%5Csecret.txt",      "/multisoap/FILES/..\\secret.txt",
      "/multisoap/FILES/%2Fetc%2Fpasswd",      "/multisoap/FILES//etc/passwd",
      "/multisoap/FILES/sub/inner.txt",        "/multisoap/FILES/link.txt",
      "/multisoap/CACHE/../secret.txt",
      "/multisoap/FILES/../../../etc/passwd",  "/multisoap/FILES/missing.txt",
      "/multisoap/FILES/%2e%2e/secret.txt",    "/multisoap/FILES/%2E%2E%2Fsecret.txt",
      "/multisoap/FILES/%252e%252e%252fsecret.txt", "/multisoap/FILES/linkdir/marker.txt",
      "/multisoap/FILES/./hello.txt",          "/multisoap/CACHE/%2e%2e%2fsecret.txt",
  };
  std::vector<std::string> targets(std::begin(escapes), std::end(escapes));
  targets.push_back("/multisoap/FILES/" + (host().folder() / "secret.txt").string());  // absolute, "//..."
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const RawReply reply = rawGet(host().port(), target);
    // A refused path and a file that is merely missing get the same empty 404, so the answer does
    // not tell whether something exists outside the folder.
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "");
  }
  // A NUL never reaches the extension: the host refuses the request line itself.
  for (const char* target : {"/multisoap/FILES/secret.txt%00", "/multisoap/FILES/hello.txt%00.png"}) {
    SCOPED_TRACE(target);
    const RawReply reply = rawGet(host().port(), target);
    EXPECT_EQ(reply.status, 400);
    // The body matters here: the static file refusals above are empty, so this text shows that the
    // answer came from the earlier check.
    EXPECT_EQ(reply.body, "Bad Request\n");
  }
}

}  // namespace
}  // namespace multisoap::test
