// Every kind of response of the extension carries the headers that keep a browser from framing it,
// from running script it did not load from here and from guessing content types, each exactly once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "extension/web/SessionCookies.h"
#include "extension/soap/ComApartment.h"
#include "tests/web/RuntimeFixture.h"

namespace multisoap::test {
namespace {

// Values are compared as whole strings, so any change to a header the extension sends, even in
// spacing or order, has to be made here too.
const std::vector<std::pair<std::string, std::string>> kExpected = {
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
     "frame-ancestors 'none'; form-action 'self'; base-uri 'none'; object-src 'none'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "same-origin"},
};

void expectSecurityHeaders(const FakeControlBlock& response) {
  for (const auto& [name, value] : kExpected) {
    // ElementsAre with one value fails on a missing header, which gives an empty list, and on a
    // repeated one, which gives two entries.
    EXPECT_THAT(response.headers(name), ::testing::ElementsAre(value)) << name << " in\n" << response.headerBlock();
  }
}

class SecurityHeadersTest : public RuntimeFixture {
 protected:
  void start() {
    // The static file is in place before the runtime starts, ready for the /FILES/ cases.
    std::filesystem::create_directories(folder() / "Files");
    writeFile(folder() / "Files" / "note.html", "<p>static</p>");
    startRuntime();
    ASSERT_TRUE(runtime().serving());
  }

  // Posts a form with the given cookies. The return code of call() is not checked here; the caller
  // judges by the response's status.
  std::unique_ptr<FakeControlBlock> submit(const std::map<std::string, std::string>& cookies) {
    auto request = std::make_unique<FakeControlBlock>("/EXEC", "POST");
    request->setCookies(cookies);
    request->setFormBody("msPage=0&msButton=");
    call(*request);
    return request;
  }
};

TEST_F(SecurityHeadersTest, EveryKindOfResponseCarriesThem) {
  start();
  // This first request opens the session whose cookies the resynchronisation case sends back.
  const std::map<std::string, std::string> cookies = get("/start")->setCookies();
  struct Case {
    const char* name;
    // A function rather than a finished response, so each request is sent when its row is reached,
    // in table order, and not while the table is built.
    std::function<std::unique_ptr<FakeControlBlock>()> send;
    int status;
  };
  const Case cases[] = {
      {"the page of a new session", [&] { return get("/start"); }, 200},
      {"the page with the resynchronisation alert", [&] { return submit(cookies); }, 200},
      {"the error page", [&] { return get("/nothing"); }, 500},
      {"the error page of a refusal sent with 200", [&] { return submit({}); }, 200},
      {"the error page of an unknown session",
       [&] { return submit({{std::string(kCookieCheckCookieName), "1"}}); }, 500},
      {"the page script", [&] { return get("/JS/multisoap.js"); }, 200},
      {"a built-in image", [&] { return get("/GFX/tp.gif"); }, 200},
      {"the icon", [&] { return get("/favicon.ico"); }, 200},
      {"a static file", [&] { return get("/FILES/note.html"); }, 200},
      {"a static file that is missing", [&] { return get("/FILES/missing.html"); }, 404},
      {"the internal application error page",
       [&] {
         // Armed inside the function, right before its own request, so that none of the earlier
         // rows can use up the failure.
         failNextCoInitialize(RPC_E_CHANGED_MODE);
         return get("/start");
       },
       500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = c.send();
    EXPECT_EQ(response->status(), c.status);
    expectSecurityHeaders(*response);
  }
}

TEST_F(SecurityHeadersTest, TheLayersRefusalCarriesThemToo) {
  writeFile(folder() / "Cache", "not a folder");  // start-up fails: every request is refused by the layer
  startRuntime();
  ASSERT_FALSE(runtime().serving());
  // call() goes through the application, so it has to exist even when start-up failed.
  ASSERT_NE(runtime().application(), nullptr);
  FakeControlBlock request("/start");
  // Uses call() directly because get() expects HSE_STATUS_SUCCESS. The error pages in the table
  // above that go through get() do return success, even with status 500; this refusal does not.
  EXPECT_EQ(call(request), static_cast<DWORD>(HSE_STATUS_ERROR));
  EXPECT_EQ(request.status(), 500);
  expectSecurityHeaders(request);
}

}  // namespace
}  // namespace multisoap::test
