// The main page class registration and the start-up setting of the demonstration server's host.
#include <gtest/gtest.h>

#include <cstdlib>

#include "extension/controls/PageClassRegistry.h"
#include "extension/controls/WebURL.h"
#include "app/fMainClient1.h"
#include "text/Exception.h"

namespace multisoap {
namespace {

TEST(MainPageClass, StartUpRegistersTWebForm1WithTheServerHost) {
  unregisterMainPageClass();
  EXPECT_FALSE(mainPageClassRegistered());
  EXPECT_THROW(createMainPage(), Exception);

  initializeFMainClient1("soap.example:8080");

  ASSERT_TRUE(mainPageClassRegistered());
  const auto page = createMainPage();
  auto* form = dynamic_cast<TWebForm1*>(page.get());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(demoServerHost(), "soap.example:8080");
  EXPECT_EQ(form->WebURL2->URL(), "http://soap.example:8080/demos/soap/location2/subdir1/IMyInterface");
  EXPECT_NE(createMainPage().get(), page.get());  // a new page for every session

  EXPECT_TRUE(form->BrowserSecurityCheck());
  const std::set<TBrowserType> supported = {TBrowserType::brIE, TBrowserType::brNetscape7, TBrowserType::brOpera,
                                            TBrowserType::brNetscape6};
  EXPECT_EQ(form->SupportedBrowsers(), supported);

  initializeFMainClient1("");  // none given: the stored host
  EXPECT_EQ(demoServerHost(), "localhost:5101");
  unregisterMainPageClass();
}

}  // namespace
}  // namespace multisoap
