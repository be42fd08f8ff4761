// The dispatcher's commands, driven in-process through the web request layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/fMainClient1.h"
#include "extension/controls/PageClassRegistry.h"
#include "extension/web/HostErrors.h"
#include "extension/web/SessionCookies.h"
#include "extension/controls/PageScript.h"
#include "extension/soap/ComApartment.h"
#include "extension/web/BrowserClassifier.h"
#include "tests/support/FakePeer.h"
#include "tests/web/RuntimeFixture.h"

namespace multisoap::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Gives each test a running runtime and the two steps of a browser's visit: startSession fetches
// the cookies, and submit sends them back with a form.
class DispatcherTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    startRuntime();
    // A fatal failure in SetUp keeps the test body from running against a runtime that does not
    // serve.
    ASSERT_TRUE(runtime().serving());
  }

  // A started session's cookies, as the browser would return them.
  std::map<std::string, std::string> startSession() {
    auto start = get("/start");
    // An EXPECT, because gtest's ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(start->status(), 200);
    return start->setCookies();
  }

  // Posts a form body to /EXEC and returns the control block, which also holds the response. The
  // call itself must report success even where the page is an error page with status 500.
  std::unique_ptr<FakeControlBlock> submit(const std::map<std::string, std::string>& cookies, const std::string& body) {
    auto request = std::make_unique<FakeControlBlock>("/EXEC", "POST");
    request->setCookies(cookies);
    request->setFormBody(body);
    EXPECT_EQ(call(*request), static_cast<DWORD>(HSE_STATUS_SUCCESS));
    return request;
  }
};

TEST_F(DispatcherTest, StartCommandIgnoresLetterCaseAndSendsPageWithCookies) {
  // Besides letter case, the last path shows that a trailing slash does not change the command.
  for (const char* path : {"/start", "/START", "/Start", "/sTaRt/"}) {
    SCOPED_TRACE(path);
    auto response = get(path);
    EXPECT_EQ(response->statusText(), "200 OK");
    EXPECT_THAT(response->header("Content-Type").value_or(""), StartsWith("text/html"));
    EXPECT_THAT(response->body(), HasSubstr("action=\"/multisoap/EXEC\""));
    EXPECT_THAT(response->body(), HasSubstr("src=\"/multisoap/JS/multisoap.js\""));
    const auto cookies = response->headers("Set-Cookie");
    // Fatal, since the next lines index both cookies. Their order is fixed too: the session cookie
    // first, the cookie check second.
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_THAT(cookies[0], StartsWith(std::string(kSessionCookieName) + "="));
    EXPECT_THAT(cookies[1], StartsWith(std::string(kCookieCheckCookieName) + "="));
    for (const std::string& cookie : cookies) {
      EXPECT_THAT(cookie, HasSubstr("Path=/multisoap"));
      EXPECT_THAT(cookie, Not(HasSubstr("Secure")));
    }
    // Cacheable, but already expired: "Expires" is the time of the response, no "Pragma".
    ASSERT_TRUE(response->header("Expires"));
    EXPECT_FALSE(response->header("Pragma"));
  }
}

TEST_F(DispatcherTest, StartOverHttpsSetsSecureCookies) {
  FakeControlBlock request("/start");
  // The request counts as secure through this server variable; the path is the same as for plain
  // HTTP.
  request.variables["HTTPS"] = "on";
  ASSERT_EQ(call(request), static_cast<DWORD>(HSE_STATUS_SUCCESS));
  for (const std::string& cookie : request.headers("Set-Cookie")) EXPECT_THAT(cookie, HasSubstr("; Secure"));
}

TEST_F(DispatcherTest, BuiltInFilesNeedNoSessionAndIgnoreLetterCase) {
  struct Case {
    const char* path;
    // A std::string, not a char pointer, because the icon's first bytes include zeros. The rows
    // give the length 4 explicitly; without it the string would end at the first zero and the
    // check would match any body.
    std::string bytesStart;
    const char* contentType;
  };
  const Case cases[] = {
      {"/JS/multisoap.js", std::string(pageScript()), "application/javascript"},
      {"/js/MultiSoap.JS", std::string(pageScript()), "application/javascript"},
      {"/GFX/tp.gif", "GIF89a", "image/gif"},
      {"/gfx/TP.GIF", "GIF89a", "image/gif"},
      {"/FAVICON.ICO", std::string("\0\0\1\0", 4), "image/x-icon"},
      {"/favicon.ico", std::string("\0\0\1\0", 4), "image/x-icon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = get(c.path);
    EXPECT_EQ(response->status(), 200);
    EXPECT_THAT(response->body(), StartsWith(c.bytesStart));
    EXPECT_THAT(response->header("Content-Type").value_or(""), StartsWith(c.contentType));
    EXPECT_TRUE(response->header("Expires"));
    EXPECT_FALSE(response->header("Pragma"));
    // Serving a file starts no session, so no cookie may be set.
    EXPECT_TRUE(response->headers("Set-Cookie").empty());
  }
  // Every body starts with an empty string, so the script rows above prove something only if the
  // script has content.
  EXPECT_FALSE(pageScript().empty());
}

TEST_F(DispatcherTest, UnrecognisedAndMissingGetTheErrorPage) {
  struct Case {
    const char* path;
    std::string message;
  };
  // The command is the first part of the path, shown in capitals: "/execute/x" is reported as
  // EXECUTE, without the "x". Paths under JS, GFX and FAVICON.ICO are treated as resources instead
  // and are reported whole, in their own letter case and without the leading slash.
  const Case cases[] = {
      {"", "Unrecognized Command: : :"},
      {"/", "Unrecognized Command: : :"},
      {"/nothing", "Unrecognized Command: : NOTHING:"},
      {"/execute/x", "Unrecognized Command: : EXECUTE:"},
      {"/JS/nothing.js", "Resource JS/nothing.js not found."},
      {"/GFX/", "Resource GFX/ not found."},
      {"/FAVICON.ICO/x", "Resource FAVICON.ICO/x not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = get(c.path);
    EXPECT_EQ(response->statusText(), "500 Server error");
    EXPECT_THAT(response->body(), HasSubstr(c.message));
    EXPECT_THAT(response->body(), HasSubstr("multisoap SOAP client Error"));
    EXPECT_EQ(response->header("Pragma").value_or(""), "no-cache");
    EXPECT_FALSE(response->header("Expires"));
  }
}

TEST_F(DispatcherTest, CommandTextIsEscapedOnTheErrorPage) {
  auto response = get("/<img src=x onerror=alert(1)>");
  EXPECT_EQ(response->status(), 500);
  // The command is put in capitals before it is shown, so the raw tag would appear as "<IMG"; a
  // search for the lower-case form would find nothing either way.
  EXPECT_THAT(response->body(), Not(HasSubstr("<IMG")));
  EXPECT_THAT(response->body(), HasSubstr("&lt;IMG SRC=X ONERROR=ALERT(1)&gt;"));
}

TEST_F(DispatcherTest, SubmissionWithoutCookiesIsRefused) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> cookies;
    const char* statusText;
    std::string message;
  };
  // The cookie check cookie tells the two failures apart. Without it the browser is taken to
  // refuse cookies, even if a session cookie came along, and the answer has status 200. With it
  // cookies evidently work, so the session is what is missing, and the status is 500.
  const Case cases[] = {
      {"no cookies", {}, "200 OK", host_errors::cookiesDisabled().message()},
      {"session cookie only", {{std::string(kSessionCookieName), "x"}}, "200 OK",
       host_errors::cookiesDisabled().message()},
      {"cookie check only", {{std::string(kCookieCheckCookieName), "1"}}, "500 Server error",
       host_errors::sessionNotFound().message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = submit(c.cookies, "msPage=1&msButton=");
    EXPECT_EQ(response->statusText(), c.statusText);
    EXPECT_THAT(response->body(), HasSubstr(c.message));
    EXPECT_TRUE(response->headers("Set-Cookie").empty());
  }
}

TEST_F(DispatcherTest, SubmissionAppliesTextsAdvancesPageAndRenewsCookie) {
  const auto cookies = startSession();
  // The first text is form-encoded and decodes to "café & <b>", which must come back escaped for
  // HTML. Page 1 is the number sent with the start page, so this submission is current and the
  // answer carries 2.
  auto first = submit(cookies, "msPage=1&msButton=&WebEdit1=caf%C3%A9+%26+%3Cb%3E&WebEdit2=two");
  EXPECT_EQ(first->statusText(), "200 OK");
  EXPECT_THAT(first->body(), HasSubstr("value=\"café &amp; &lt;b&gt;\""));
  EXPECT_THAT(first->body(), HasSubstr("name=\"msPage\" value=\"2\""));
  EXPECT_THAT(first->body(), Not(HasSubstr("data-ms-alert")));
  const auto renewed = first->setCookies();
  // One cookie only: the session cookie is renewed under the same value, and the cookie check is
  // not sent again.
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(renewed.at(std::string(kSessionCookieName)), cookies.at(std::string(kSessionCookieName)));
  // A submission with a page number is cacheable.
  EXPECT_TRUE(first->header("Expires"));

  // The old page again: nothing applied, resync alert, no cookie renewal.
  auto stale = submit(cookies, "msPage=1&msButton=&WebEdit1=discarded");
  EXPECT_EQ(stale->statusText(), "200 OK");
  EXPECT_THAT(stale->body(), Not(HasSubstr("discarded")));
  // "two" is what the first submission left in the session, so the answer shows the present state
  // and not the form just posted.
  EXPECT_THAT(stale->body(), HasSubstr("value=\"two\""));
  EXPECT_THAT(stale->body(), HasSubstr("data-ms-alert"));
  // The two spaces before "depends" belong to the message and have to match exactly.
  EXPECT_THAT(stale->body(), HasSubstr("You have attempted to post or refresh data from a page that  depends"));
  // The number stays at 2, so the refused submission does not advance the page, and the page now
  // shown can be submitted normally.
  EXPECT_THAT(stale->body(), HasSubstr("name=\"msPage\" value=\"2\""));
  EXPECT_TRUE(stale->headers("Set-Cookie").empty());

  // No page number at all is outdated too, and not cacheable.
  auto numberless = submit(cookies, "msButton=&WebEdit1=discarded");
  EXPECT_THAT(numberless->body(), HasSubstr("data-ms-alert"));
  EXPECT_EQ(numberless->header("Pragma").value_or(""), "no-cache");
}

TEST_F(DispatcherTest, FailedApartmentEntryGetsInternalApplicationErrorPage) {
  // Arms a failure for the next entry alone, which is why the later request succeeds.
  // RPC_E_CHANGED_MODE is 0x80010106, the number expected in the page text.
  failNextCoInitialize(RPC_E_CHANGED_MODE);
  // The path contains markup so that the same request also shows that the error page escapes it.
  auto response = get("/JS/<x>");
  EXPECT_EQ(response->status(), 500);
  EXPECT_THAT(response->body(), HasSubstr("<h1>Internal Application Error</h1>"));
  EXPECT_THAT(response->body(), HasSubstr("CoInitializeEx failed: 0x80010106"));
  EXPECT_THAT(response->body(), HasSubstr("/JS/&lt;x&gt;"));
  // A failed entry must not leave the thread in the apartment, and after the successful request
  // below it must be left again as well.
  EXPECT_FALSE(inMultithreadedApartment());
  // The next request enters again.
  EXPECT_EQ(get("/JS/multisoap.js")->status(), 200);
  EXPECT_FALSE(inMultithreadedApartment());
}

TEST_F(DispatcherTest, WebModulesAreReused) {
  // The requests run one after another, so a module handed back after each is free for the next
  // and one is enough.
  for (int i = 0; i < 5; ++i) get("/JS/multisoap.js");
  EXPECT_EQ(runtime().application()->modulesCreated(), 1u);
}

// A page whose supported browsers leave the session's out must refuse the press before its handler
// runs: the refused browser makes no SOAP call.
TEST(PressFromUnsupportedBrowser, IsRefusedBeforeAnyHandlerRuns) {
  struct Case {
    const char* name;
    std::set<TBrowserType> supported;  // the page's; the session's browser is Chromium's type
    // How many requests the SOAP peer must have received by the end of the row; zero shows that
    // the handler was not reached.
    std::size_t calls;
    bool refused;
  };
  const TBrowserType chromium = classifyBrowser(FakeControlBlock::kChromium);
  const std::vector<Case> cases = {
      {"supported browser: the handler calls the service", {chromium}, 1, false},
      {"unsupported browser: refused, nothing called", {TBrowserType::brWAP}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the runtime and so destroyed after it: the peer is still there while the
    // runtime shuts down.
    FakePeer peer;
    peer.setDefaultReply({soapReply("<NS1:GetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\">"
                                    "<return xsi:type=\"xsd:string\">stored</return></NS1:GetValueResponse>")});
    TempDir dir;
    StartUpOptions options;
    options.libraryPath = dir.path() / "multisoap.so";
    // Replaces the initialiser of a single unit and keeps the others as they are by default, so
    // the real page class runs, but against the fake peer and with the row's browser set.
    for (StartUpUnit& unit : options.units) {
      if (unit.name != "fMainClient1") continue;
      // Host and browser set are captured by value here and again in the inner lambda, because
      // both run after this loop has finished: the initialiser at start-up, the factory when a
      // page is made.
      unit.initialize = [host = peer.hostAndPort(), supported = c.supported](const StartupSettings&) {
        registerMainPageClass([host, supported] {
          auto page = std::make_unique<TWebForm1>(host);
          page->setSupportedBrowsers(supported);
          return page;
        });
      };
    }
    // A new runtime for each row, so neither the registered page class settings nor a session
    // carries over.
    ExtensionRuntime runtime(std::move(options));
    ASSERT_TRUE(runtime.serving()) << runtime.startFailure();

    FakeControlBlock start("/start");
    runtime.application()->HttpExtensionProc(start.ecb());
    ASSERT_EQ(start.status(), 200);
    FakeControlBlock press("/EXEC", "POST");
    press.setCookies(start.setCookies());
    press.setFormBody("msPage=1&msButton=WebButton1&WebEdit1=typed");
    runtime.application()->HttpExtensionProc(press.ecb());

    // A refusal is still an ordinary answer with status 200; the body and the peer's request count
    // tell the two outcomes apart.
    EXPECT_EQ(press.status(), 200);
    EXPECT_EQ(peer.requests().size(), c.calls);
    if (c.refused) {
      EXPECT_THAT(press.body(), HasSubstr("Device not supported"));
    } else {
      // The form sent "typed", so "stored" can only have come from the peer's reply.
      EXPECT_THAT(press.body(), HasSubstr("value=\"stored\""));
    }
  }
}

}  // namespace
}  // namespace multisoap::test
