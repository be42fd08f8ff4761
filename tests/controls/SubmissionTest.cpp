// Taking over a posted form: edit texts, the pressed button, the page number; and a button's
// click reaching its handler with exceptions passing through unchanged.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "extension/controls/WebButton.h"
#include "extension/controls/WebEdit.h"
#include "app/fMainClient1.h"
#include "extension/soap/SoapErrors.h"

namespace multisoap {
namespace {

// A box changes only when a field carries its exact name. The preset texts make the difference
// visible between a field that is absent, which leaves "old1", and one that is present but empty,
// which sets "".
TEST(PageSubmission, EditBoxesTakeOverTheirFieldsExactly) {
  struct Case {
    const char* name;
    FormFields fields;
    std::vector<std::string> expected;  // WebEdit1..3 afterwards; each starts as "old1".."old3"
  };
  const std::vector<Case> cases = {
      {"all three", {{"WebEdit1", "a"}, {"WebEdit2", "b"}, {"WebEdit3", "c"}}, {"a", "b", "c"}},
      {"an empty field empties its box", {{"WebEdit1", ""}, {"WebEdit2", "b"}, {"WebEdit3", ""}}, {"", "b", ""}},
      {"a missing field keeps the text", {{"WebEdit2", "b"}}, {"old1", "b", "old3"}},
      {"text is taken as is", {{"WebEdit1", "  <&>\"\r\n  "}}, {"  <&>\"\r\n  ", "old2", "old3"}},
      {"unknown and control-named fields change nothing",
       {{"msButton", "WebButton1"}, {"WebButton1", "x"}, {"WebURL1", "y"}, {"webedit1", "z"}, {"", ""}},
       {"old1", "old2", "old3"}},
      {"the first of repeated fields counts", {{"WebEdit3", "first"}, {"WebEdit3", "second"}}, {"old1", "old2", "first"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a page of its own, so no text set by an earlier case can satisfy a later one.
    TWebForm1 page("localhost:5101");
    page.WebEdit1->setText("old1");
    page.WebEdit2->setText("old2");
    page.WebEdit3->setText("old3");
    page.applySubmission(c.fields);
    // All three boxes are compared at once, so a value that lands in the wrong box, or an
    // untouched box that changes, fails too.
    EXPECT_EQ((std::vector<std::string>{page.WebEdit1->Text(), page.WebEdit2->Text(), page.WebEdit3->Text()}),
              c.expected);
  }
}

TEST(PageSubmission, PressedButtonIsTheOneNamedExactly) {
  // One page serves the whole table and has to exist before it, because the expected values are
  // pointers to this page's own buttons and the comparison is by identity.
  TWebForm1 page("localhost:5101");
  struct Case {
    const char* name;
    FormFields fields;
    TWebButton* expected;
  };
  // The value of msButton has to match a button's name in full and in letter case. "WebEdit1" does
  // name a control of the page, but not a button, so it gives null just as the unknown
  // "WebButton7" does.
  const std::vector<Case> cases = {
      {"first button", {{"msButton", "WebButton1"}}, page.WebButton1},
      {"fourth button among other fields", {{"WebEdit1", "x"}, {"msButton", "WebButton4"}}, page.WebButton4},
      {"sixth button", {{"msButton", "WebButton6"}}, page.WebButton6},
      {"no button field", {{"WebEdit1", "x"}}, nullptr},
      {"empty name", {{"msButton", ""}}, nullptr},
      {"another kind of control", {{"msButton", "WebEdit1"}}, nullptr},
      {"a link", {{"msButton", "WebURL1"}}, nullptr},
      {"letter case differs", {{"msButton", "webbutton1"}}, nullptr},
      {"unknown button", {{"msButton", "WebButton7"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page.pressedButton(c.fields), c.expected);
  }
}

TEST(PageSubmission, PageNumberMustBeAPlainDecimal) {
  struct Case {
    const char* name;
    FormFields fields;
    std::optional<std::uint64_t> expected;
  };
  // The optional keeps a submitted 0 apart from no usable number. 18446744073709551615 is the
  // largest 64-bit value; one more has to give nullopt and not wrap round to 0.
  const std::vector<Case> cases = {
      {"number", {{"msPage", "7"}}, 7},
      {"zero", {{"msPage", "0"}}, 0},
      {"largest", {{"msPage", "18446744073709551615"}}, std::numeric_limits<std::uint64_t>::max()},
      {"missing", {}, std::nullopt},
      {"empty", {{"msPage", ""}}, std::nullopt},
      {"too large", {{"msPage", "18446744073709551616"}}, std::nullopt},
      {"negative", {{"msPage", "-1"}}, std::nullopt},
      {"plus sign", {{"msPage", "+1"}}, std::nullopt},
      {"blank around", {{"msPage", " 1"}}, std::nullopt},
      {"trailing letters", {{"msPage", "1x"}}, std::nullopt},
      {"hexadecimal", {{"msPage", "0x10"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TWebForm::submittedPageNumber(c.fields), c.expected);
  }
}

TEST(PageSubmission, ClickRunsOnClickWithTheButtonAsSenderAndPassesExceptionsUnchanged) {
  TWebButton button("Button");
  button.click();  // no handler: nothing happens

  // Starting from null, the comparison after the click proves both that the handler ran and that
  // it received this very button.
  TObject* sender = nullptr;
  button.OnClick = [&sender](TObject& s) { sender = &s; };
  button.click();
  EXPECT_EQ(sender, &button);

  button.OnClick = [](TObject&) { throw ESoapHttpError("Not Found (404) - 'http://x/'", 404); };
  try {
    button.click();
    // Reached only when click() swallowed the exception. One of an unrelated type, or one reduced
    // to a base class, would miss the catch below and fail the test as well.
    FAIL() << "no exception";
  } catch (const ESoapHttpError& e) {
    EXPECT_EQ(e.message(), "Not Found (404) - 'http://x/'");
    EXPECT_EQ(e.statusCode(), 404);
  }
  // A second, unrelated exception type shows that passing through does not depend on the SOAP
  // error class.
  button.OnClick = [](TObject&) { throw ESilentAbort(); };
  EXPECT_THROW(button.click(), ESilentAbort);
}

}  // namespace
}  // namespace multisoap
