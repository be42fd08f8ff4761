// The six handlers against the real demonstration service: one value, whichever section sets or
// reads it, exact for text that is special in XML and HTML.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension/controls/WebButton.h"
#include "extension/controls/WebEdit.h"
#include "app/fMainClient1.h"
#include "tests/controls/SoapCallScope.h"
#include "tests/support/TestServers.h"

namespace multisoap {
namespace {

TEST(DemoServiceRoundTrip, AValueSetInOneSectionIsReadInEveryOther) {
  test::SoapCallScope scope;
  test::DemoService service;
  TWebForm1 page(service.hostAndPort());
  const auto boxes = [&page] {
    return std::vector<std::string>{page.WebEdit1->Text(), page.WebEdit2->Text(), page.WebEdit3->Text()};
  };

  const std::string special = "abc <b>&amp;</b> \"q\" 'a' \xE2\x82\xAC";
  page.WebEdit1->setText(special);
  page.WebEdit2->setText("two");
  page.WebButton2->click();  // SetValue, section 1
  page.WebButton5->click();  // GetValue, section 3
  EXPECT_EQ(boxes(), (std::vector<std::string>{special, "two", special}));

  page.WebEdit2->setText("");
  page.WebButton4->click();  // SetValue, section 2: the empty text
  page.WebButton1->click();  // GetValue, section 1
  EXPECT_EQ(boxes(), (std::vector<std::string>{"", "", special}));

  page.WebEdit3->setText("from three");
  page.WebButton6->click();  // SetValue, section 3
  page.WebButton3->click();  // GetValue, section 2
  EXPECT_EQ(boxes(), (std::vector<std::string>{"", "from three", "from three"}));

  // A second page (another session) reads the same value.
  TWebForm1 other(service.hostAndPort());
  other.WebButton1->click();
  EXPECT_EQ(other.WebEdit1->Text(), "from three");
}

}  // namespace
}  // namespace multisoap
