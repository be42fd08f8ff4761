// The main page as constructed holds every stored setting of its controls and of the page itself,
// including those that the rendering never has to act on.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "extension/controls/WebButton.h"
#include "extension/controls/WebEdit.h"
#include "extension/controls/WebLabel.h"
#include "extension/controls/WebURL.h"
#include "app/fMainClient1.h"

namespace multisoap {
namespace {

const std::string kHost = "soap.test:5101";

// Gives colours a text form, so that a failed comparison prints a readable name instead of raw
// bytes. The two named kinds are kept apart from real RGB values, which go through cssColor. The
// "?" is reached only by a kind outside the three cases.
std::string colorName(TColor color) {
  switch (color.kind) {
    case TColor::Kind::None: return "clNone";
    case TColor::Kind::BtnFace: return "clBtnFace";
    case TColor::Kind::Rgb: return cssColor(color);
  }
  return "?";
}

TEST(StoredSettings, EveryControlHoldsTheSettingsAllControlsShare) {
  TWebForm1 page(kHost);
  struct Case {
    const TWebControl* control;
    const char* friendlyName;
  };
  // Friendly names are not unique: WebButton1, WebButton3 and WebButton5 all hold "WebButton1",
  // and all four labels hold "WebLabel1". Code that has to tell controls apart needs Name(), which
  // the trace below uses.
  const std::vector<Case> cases = {
      {page.WebLabel3, "WebLabel1"},   {page.WebURL1, "WebURL1"},       {page.WebURL2, "WebURL2"},
      {page.WebURL3, "WebURL3"},       {page.WebButton1, "WebButton1"}, {page.WebButton2, "WebButton2"},
      {page.WebEdit1, "WebEdit1"},     {page.WebButton3, "WebButton1"}, {page.WebButton4, "WebButton2"},
      {page.WebEdit2, "WebEdit1"},     {page.WebButton5, "WebButton1"}, {page.WebButton6, "WebButton2"},
      {page.WebEdit3, "WebEdit1"},     {page.WebLabel1, "WebLabel1"},   {page.WebLabel2, "WebLabel1"},
      {page.WebLabel4, "WebLabel1"},
  };
  for (const Case& c : cases) {
    // Must come before the trace, which already dereferences the pointer.
    ASSERT_NE(c.control, nullptr);
    SCOPED_TRACE(c.control->Name());
    EXPECT_EQ(c.control->Cursor(), TCursor::crAuto);
    EXPECT_EQ(c.control->ZIndex(), 0);
    EXPECT_FALSE(c.control->LegacyHint());
    EXPECT_FALSE(c.control->ParentShowHint());
    // Hints are switched on but the text is empty, which is why the rendering test expects no
    // title on buttons, labels and edit boxes.
    EXPECT_TRUE(c.control->ShowHint());
    EXPECT_EQ(c.control->Hint(), "");
    EXPECT_TRUE(c.control->Visible());
    EXPECT_TRUE(c.control->Enabled());
    EXPECT_EQ(colorName(c.control->Font().Color), "clNone");
    EXPECT_TRUE(c.control->ScriptEvents().empty());
    EXPECT_EQ(c.control->FriendlyName(), c.friendlyName);
  }
}

TEST(StoredSettings, EachKindOfControlHoldsItsOwnSettings) {
  TWebForm1 page(kHost);
  struct LabelCase {
    const TWebLabel* label;
    int width;  // stored with the height, neither applied
  };
  const std::vector<LabelCase> labels = {
      {page.WebLabel3, 642}, {page.WebLabel1, 675}, {page.WebLabel2, 484}, {page.WebLabel4, 653}};
  for (const auto& [label, width] : labels) {
    SCOPED_TRACE(label->Name());
    EXPECT_EQ(label->Width(), width);
    EXPECT_EQ(label->Height(), 16);
    EXPECT_FALSE(label->RawText());
    // False even though the rendering test expects white-space: nowrap on each label, so this flag
    // is not what keeps them on one line.
    EXPECT_FALSE(label->NoWrap());
    EXPECT_EQ(label->Alignment(), TAlignment::taLeftJustify);
    EXPECT_EQ(colorName(label->BGColor()), "clNone");
    // The widths above are held but not written: the rendering test expects labels without width
    // or height.
    EXPECT_FALSE(label->RenderSize());
    EXPECT_TRUE(label->AutoSize());
  }

  struct LinkCase {
    const TWebURL* link;
    std::string url;
  };
  // The addresses share the host given to the constructor and differ only in the path after
  // /demos/soap/.
  const std::vector<LinkCase> links = {
      {page.WebURL1, "http://soap.test:5101/demos/soap/location1/IMyInterface"},
      {page.WebURL2, "http://soap.test:5101/demos/soap/location2/subdir1/IMyInterface"},
      {page.WebURL3, "http://soap.test:5101/demos/soap/some/other/url/IMyInterface"},
  };
  for (const LinkCase& c : links) {
    SCOPED_TRACE(c.link->Name());
    EXPECT_EQ(c.link->URL(), c.url);
    EXPECT_TRUE(c.link->UseTarget());
    EXPECT_FALSE(c.link->TerminateApp());
    EXPECT_FALSE(c.link->RawText());
    EXPECT_EQ(colorName(c.link->Color()), "clNone");
    // False does not leave a link unsized: the rendering test still expects WebURL1 at 441px by
    // 17px.
    EXPECT_FALSE(c.link->RenderSize());
    const TTargetOptions& window = c.link->TargetOptions();
    EXPECT_FALSE(window.AddressBar);
    EXPECT_FALSE(window.Menu);
    EXPECT_TRUE(window.Resizable);
    EXPECT_TRUE(window.Scrollbars);
    EXPECT_FALSE(window.Toolbar);
    // -1 stands for not set, and such an entry is left out of the rendered window features. The
    // parentheses round each vector are needed because the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ((std::vector<int>{window.Left, window.Top, window.Width, window.Height}),
              (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_EQ(window.WindowName, "");
  }

  for (const TWebButton* button :
       {page.WebButton1, page.WebButton2, page.WebButton3, page.WebButton4, page.WebButton5, page.WebButton6}) {
    SCOPED_TRACE(button->Name());
    EXPECT_EQ(button->ButtonType(), TButtonType::btButton);
    EXPECT_EQ(colorName(button->Color()), "clBtnFace");
    EXPECT_TRUE(button->DoSubmitValidation());
    // For buttons the size is written out, 75px by 25px in the rendering test.
    EXPECT_TRUE(button->RenderSize());
  }

  for (const TWebEdit* edit : {page.WebEdit1, page.WebEdit2, page.WebEdit3}) {
    SCOPED_TRACE(edit->Name());
    EXPECT_EQ(edit->Text(), "");
    EXPECT_TRUE(edit->Editable());
    EXPECT_FALSE(edit->ReadOnly());
    EXPECT_FALSE(edit->Required());
    EXPECT_FALSE(edit->PasswordPrompt());
    // Zero means no limit, so the rendered box has no maxlength attribute; the OptionsForm test
    // covers the case of 8.
    EXPECT_EQ(edit->MaxLength(), 0);
    EXPECT_TRUE(edit->DoSubmitValidation());
    EXPECT_EQ(edit->Alignment(), TAlignment::taLeftJustify);
    EXPECT_EQ(colorName(edit->BGColor()), "clNone");
    EXPECT_EQ(colorName(edit->FocusColor()), "clNone");
    EXPECT_TRUE(edit->RenderSize());
  }
}

TEST(StoredSettings, ThePageHoldsItsOwnSettings) {
  TWebForm1 page(kHost);
  EXPECT_EQ(page.Width(), 711);
  EXPECT_EQ(page.Height(), 482);
  EXPECT_EQ(page.ConnectionMode(), TConnectionMode::cmAny);
  // A set, so the order in which the browsers are listed here does not matter.
  EXPECT_EQ(page.SupportedBrowsers(), (std::set<TBrowserType>{TBrowserType::brIE, TBrowserType::brNetscape7,
                                                              TBrowserType::brOpera, TBrowserType::brNetscape6}));
  EXPECT_TRUE(page.BrowserSecurityCheck());
  EXPECT_EQ(page.Background().URL, "");
  EXPECT_FALSE(page.Background().Fixed);
  EXPECT_FALSE(page.HandleTabs());
  EXPECT_TRUE(page.LockUntilLoaded());
  EXPECT_TRUE(page.LockOnSubmit());
  EXPECT_EQ(page.UpdateMode(), TUpdateMode::umAll);
  // The page keeps two positions apart: 668, 314 as its design position and 0, 0 as Left and Top.
  // Comparing all four at once shows a mix-up between the pairs in one message.
  EXPECT_EQ((std::vector<int>{page.DesignLeft(), page.DesignTop(), page.Left(), page.Top()}),
            (std::vector<int>{668, 314, 0, 0}));
  // With an empty title the page has no title element at all, as the frame test expects.
  EXPECT_EQ(page.Title(), "");
  EXPECT_EQ(colorName(page.BGColor()), "clNone");
  EXPECT_EQ(colorName(page.TextColor()), "clNone");
  EXPECT_EQ(colorName(page.LinkColor()), "clNone");
  EXPECT_EQ(colorName(page.VLinkColor()), "clNone");
  EXPECT_EQ(page.StyleSheet(), "");
  EXPECT_EQ(page.JavaScript(), "");
  EXPECT_EQ(page.ActiveControl(), nullptr);
}

}  // namespace
}  // namespace multisoap
