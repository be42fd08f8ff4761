// What a click handler's exception makes of the page sent back, driven in-process with a page whose
// buttons fail in each way a handler can.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/ServerControllerClient1.h"
#include "extension/web/ServerControllerRegistry.h"
#include "extension/web/SessionCookies.h"
#include "extension/controls/AppForm.h"
#include "extension/controls/PageClassRegistry.h"
#include "extension/controls/WebButton.h"
#include "extension/controls/WebEdit.h"
#include "extension/soap/SoapErrors.h"
#include "tests/web/RuntimeFixture.h"

namespace multisoap::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each button writes "changed" into the box, then fails as its name says.
class FailingPage : public TAppForm {
 public:
  FailingPage() {
    edit_ = create<TWebEdit>("Box");
    button("Silent", [] { throw ESilentAbort(); });
    button("Message", [] { throw Exception("It's a \"quoted\" text\nsecond line"); });
    button("Standard", [] { throw std::runtime_error("standard failure"); });
    button("Fine", [] {});
  }

 private:
  template <class Fail>
  void button(const char* name, Fail fail) {
    create<TWebButton>(name)->OnClick = [this, fail](TObject&) {
      edit_->setText("changed");
      fail();
    };
  }
  TWebEdit* edit_;
};

class ExceptionDisplayTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    StartUpOptions options;
    options.units = {
        {"ServerControllerClient1", [](const StartupSettings&) { initializeServerControllerClient1(); },
         &unregisterServerControllerClass},
        {"failing page",
         [](const StartupSettings&) { registerMainPageClass([] { return std::make_unique<FailingPage>(); }); },
         &unregisterMainPageClass},
    };
    startRuntime(std::move(options));
    ASSERT_TRUE(runtime().serving());
  }
};

TEST_F(ExceptionDisplayTest, HandlerFailuresComeBackOnTheSamePage) {
  struct Case {
    const char* button;
    std::optional<std::string> alertAttribute;  // as the page's script receives it
  };
  const Case cases[] = {
      {"Silent", std::nullopt},
      {"Message", "data-ms-alert=\"It&#39;s a &quot;quoted&quot; text\nsecond line\""},
      {"Standard", "data-ms-alert=\"standard failure\""},
      {"Fine", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const auto start = get("/start");
    const auto cookies = start->setCookies();
    FakeControlBlock press("/EXEC", "POST");
    press.setCookies(cookies);
    press.setFormBody(std::string("msPage=1&Box=typed&msButton=") + c.button);
    ASSERT_EQ(call(press), static_cast<DWORD>(HSE_STATUS_SUCCESS));

    // Processed like a successful event: status 200, the next page number, the cookie renewed, and
    // what the handler changed before failing stays changed.
    EXPECT_EQ(press.statusText(), "200 OK");
    EXPECT_THAT(press.body(), HasSubstr("name=\"msPage\" value=\"2\""));
    EXPECT_THAT(press.body(), HasSubstr("value=\"changed\""));
    EXPECT_EQ(press.setCookies().count(std::string(kSessionCookieName)), 1u);
    if (c.alertAttribute) {
      EXPECT_THAT(press.body(), HasSubstr(*c.alertAttribute));
    } else {
      EXPECT_THAT(press.body(), Not(HasSubstr("data-ms-alert")));
    }
  }
}

}  // namespace
}  // namespace multisoap::test
