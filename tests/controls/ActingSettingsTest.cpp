// Stored settings that act: changed from the main page's values, they change what the browser
// receives and what a submission may do.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "extension/controls/AppForm.h"
#include "extension/controls/PageScript.h"
#include "extension/controls/WebButton.h"
#include "extension/controls/WebEdit.h"
#include "extension/controls/WebLabel.h"
#include "extension/controls/WebURL.h"
#include "tests/controls/HtmlDocument.h"

namespace multisoap {
namespace {

using test::HtmlDocument;

// One control of each kind, each with a size, as the main page's defaults leave them.
class SettingsForm : public TAppForm {
 public:
  // The sizes and texts set here are what the tables below expect back: the link's 200 by 17, the
  // button's width of 75, the label's 50 by 16. Changing one means changing the rows that name it.
  SettingsForm() {
    label = create<TWebLabel>("Label");
    label->setBounds(10, 10, 50, 16);
    label->setCaption("caption");
    link = create<TWebURL>("Link");
    link->setBounds(10, 40, 200, 17);
    link->setURL("http://host/x");
    button = create<TWebButton>("Button");
    button->setBounds(10, 70, 75, 25);
    edit = create<TWebEdit>("Edit");
    edit->setBounds(100, 70, 121, 21);
    // The submission test recognises an ignored post by this text still being in the box.
    edit->setText("kept");
  }
  TWebLabel* label;
  TWebURL* link;
  TWebButton* button;
  TWebEdit* edit;
};

// The style check puts this same constant in place of a property it does not find, so one
// comparison serves both the expected values and the expected absences.
constexpr const char* kAbsent = "";  // a style property that must not be written

// Each row changes a fresh form, renders it and inspects one element by its id. Properties and
// attributes that a row does not list are not checked, so a row states only what its setting is
// meant to affect.
TEST(ActingSettings, ControlSettingsShowInTheMarkup) {
  struct Case {
    const char* name;
    std::function<void(SettingsForm&)> change;
    const char* id;
    std::map<std::string, std::string> style;  // property -> value, kAbsent for none
    std::vector<const char*> present;          // attributes that must be there
    std::vector<const char*> absent;           // and that must not
  };
  const std::vector<Case> cases = {
      {"defaults: a link keeps its size although it stores RenderSize False", [](SettingsForm&) {}, "Link",
       {{"z-index", "0"}, {"width", "200px"}, {"height", "17px"}, {"cursor", kAbsent}, {"color", kAbsent},
        {"background-color", kAbsent}},
       {"href", "data-ms-window"}, {"disabled"}},
      {"defaults: clBtnFace sets no button colour", [](SettingsForm&) {}, "Button",
       {{"background-color", kAbsent}, {"width", "75px"}}, {}, {"disabled"}},
      {"defaults: an auto-sized label gets no size", [](SettingsForm&) {}, "Label",
       {{"width", kAbsent}, {"height", kAbsent}, {"text-align", kAbsent}}, {}, {}},
      {"defaults: edit text left-aligned and changeable", [](SettingsForm&) {}, "Edit",
       {{"text-align", "left"}, {"width", "121px"}}, {}, {"readonly", "disabled"}},
      {"ZIndex 3", [](SettingsForm& f) { f.button->setZIndex(3); }, "Button", {{"z-index", "3"}}, {}, {}},
      {"Enabled False on a button", [](SettingsForm& f) { f.button->setEnabled(false); }, "Button", {},
       {"disabled"}, {}},
      {"Enabled False on an edit", [](SettingsForm& f) { f.edit->setEnabled(false); }, "Edit", {}, {"disabled"},
       {"readonly"}},
      {"Enabled False on a link leads nowhere", [](SettingsForm& f) { f.link->setEnabled(false); }, "Link", {},
       {"disabled"}, {"href", "data-ms-window", "data-ms-window-name"}},
      {"ReadOnly", [](SettingsForm& f) { f.edit->setReadOnly(true); }, "Edit", {}, {"readonly"}, {"disabled"}},
      {"Editable False", [](SettingsForm& f) { f.edit->setEditable(false); }, "Edit", {}, {"readonly"}, {}},
      {"Cursor", [](SettingsForm& f) { f.label->setCursor(TCursor::crHandPoint); }, "Label",
       {{"cursor", "pointer"}}, {}, {}},
      {"Font.Color", [](SettingsForm& f) {
         // Works on a copy of the font and sets it back, so that only the colour differs from the
         // default. The number reads as red, green, blue: 0x1A2B3C must come out as #1a2b3c, in
         // lower-case digits.
         TWebFont font = f.link->Font();
         font.Color = rgbColor(0x1A2B3C);
         f.link->setFont(font);
       }, "Link", {{"color", "#1a2b3c"}}, {}, {}},
      {"label BGColor", [](SettingsForm& f) { f.label->setBGColor(rgbColor(0xFF0000)); }, "Label",
       {{"background-color", "#ff0000"}}, {}, {}},
      {"link Color", [](SettingsForm& f) { f.link->setColor(rgbColor(0x00FF00)); }, "Link",
       {{"background-color", "#00ff00"}}, {}, {}},
      {"button Color", [](SettingsForm& f) { f.button->setColor(rgbColor(0x0000FF)); }, "Button",
       {{"background-color", "#0000ff"}}, {}, {}},
      {"edit BGColor and Alignment", [](SettingsForm& f) {
         f.edit->setBGColor(rgbColor(0x123456));
         f.edit->setAlignment(TAlignment::taRightJustify);
       }, "Edit", {{"background-color", "#123456"}, {"text-align", "right"}}, {}, {}},
      {"button RenderSize False", [](SettingsForm& f) { f.button->setRenderSize(false); }, "Button",
       {{"width", kAbsent}, {"height", kAbsent}}, {}, {}},
      {"edit RenderSize False", [](SettingsForm& f) { f.edit->setRenderSize(false); }, "Edit",
       {{"width", kAbsent}, {"height", kAbsent}}, {}, {}},
      {"label RenderSize True still auto-sized", [](SettingsForm& f) { f.label->setRenderSize(true); }, "Label",
       {{"width", kAbsent}}, {}, {}},
      {"label RenderSize True, AutoSize False", [](SettingsForm& f) {
         // Both size settings are needed: the row before shows that RenderSize alone writes no
         // width while the label still sizes itself. With AutoSize off, the 50 by 16 from the
         // form's constructor appears, and so does the alignment, which the defaults row expects
         // to be absent.
         f.label->setRenderSize(true);
         f.label->setAutoSize(false);
         f.label->setAlignment(TAlignment::taCenter);
       }, "Label", {{"width", "50px"}, {"height", "16px"}, {"text-align", "center"}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new form for each row, so that no setting carries over from the row before.
    SettingsForm form;
    c.change(form);
    const HtmlDocument doc(form.render({}));
    xmlNode* node = doc.byId(c.id);
    // Ends the whole test, not just this row, because the node is read in every check that
    // follows.
    ASSERT_NE(node, nullptr);
    const auto style = HtmlDocument::style(node);
    for (const auto& [property, value] : c.style) {
      SCOPED_TRACE(property);
      const auto found = style.find(property);
      // For a row that expects kAbsent, a property that is found with a value fails here; for any
      // other row, a missing property does.
      EXPECT_EQ(found == style.end() ? std::string(kAbsent) : found->second, value);
    }
    for (const char* name : c.present) EXPECT_TRUE(HtmlDocument::hasAttribute(node, name)) << name;
    for (const char* name : c.absent) EXPECT_FALSE(HtmlDocument::hasAttribute(node, name)) << name;
  }
}

// Hides each of the four controls in turn and looks for all four ids every time, sixteen checks in
// all. That proves both that the hidden control is gone and that hiding it takes no other control
// with it.
TEST(ActingSettings, AnInvisibleControlIsNotWritten) {
  const std::vector<std::string> all = {"Label", "Link", "Button", "Edit"};
  for (const std::string& hidden : all) {
    SCOPED_TRACE(hidden);
    SettingsForm form;
    TWebControl* controls[] = {form.label, form.link, form.button, form.edit};
    for (TWebControl* control : controls) {
      // Picks the control by the name it was created with, which is also the id its element has in
      // the page.
      if (control->Name() == hidden) control->setVisible(false);
    }
    const HtmlDocument doc(form.render({}));
    // Compares two truth values, so a hidden control that is still written and a visible one that
    // is missing both fail.
    for (const std::string& id : all) EXPECT_EQ(doc.byId(id) == nullptr, id == hidden) << id;
  }
}

// A post can name any control; one that the user could not use must not act on it.
TEST(ActingSettings, ControlsTheUserCannotUseTakeNoPartInASubmission) {
  // The two outcomes are independent: an edit that takes no text leaves the button pressed, and a
  // button that does not count leaves the posted text in the edit.
  struct Case {
    const char* name;
    std::function<void(SettingsForm&)> change;
    std::string text;  // the edit's text afterwards
    bool pressed;      // whether the post's button counts
  };
  const std::vector<Case> cases = {
      {"usable controls", [](SettingsForm&) {}, "posted", true},
      {"invisible edit", [](SettingsForm& f) { f.edit->setVisible(false); }, "kept", true},
      {"disabled edit", [](SettingsForm& f) { f.edit->setEnabled(false); }, "kept", true},
      {"read-only edit", [](SettingsForm& f) { f.edit->setReadOnly(true); }, "kept", true},
      {"edit not editable", [](SettingsForm& f) { f.edit->setEditable(false); }, "kept", true},
      {"invisible button", [](SettingsForm& f) { f.button->setVisible(false); }, "posted", false},
      {"disabled button", [](SettingsForm& f) { f.button->setEnabled(false); }, "posted", false},
  };
  // Every row gets this same post, which fills the edit under its name and names the pressed
  // button in msButton. Any difference in outcome therefore comes from the form's settings alone.
  const FormFields post = {{"Edit", "posted"}, {"msButton", "Button"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsForm form;
    // The setting must be in place before the submission is applied, as it decides what the post
    // may change.
    c.change(form);
    form.applySubmission(post);
    EXPECT_EQ(form.edit->Text(), c.text);
    // A press that does not count shows as a null button, although the post still names one.
    EXPECT_EQ(form.pressedButton(post), c.pressed ? form.button : nullptr);
  }
}

TEST(ActingSettings, LockSettingsReachThePageScript) {
  struct Case {
    const char* name;
    bool untilLoaded, onSubmit;
    bool lockLayer;  // written into the arriving page
    const char* untilLoadedAttribute;
    const char* onSubmitAttribute;
  };
  // The lock layer follows LockUntilLoaded alone: the second row has it with LockOnSubmit off, and
  // the third lacks it with LockOnSubmit on. Both settings reach the form element as the words
  // true or false in every row, so neither attribute is ever left out.
  const std::vector<Case> cases = {
      {"both", true, true, true, "true", "true"},
      {"LockOnSubmit False: no lock layer on a press", true, false, true, "true", "false"},
      {"LockUntilLoaded False: usable while loading", false, true, false, "false", "true"},
      {"neither", false, false, false, "false", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsForm form;
    form.setLockUntilLoaded(c.untilLoaded);
    form.setLockOnSubmit(c.onSubmit);
    const HtmlDocument doc(form.render({}));
    EXPECT_EQ(doc.byId("msLock") != nullptr, c.lockLayer);
    xmlNode* pageForm = doc.byId("msForm");
    ASSERT_NE(pageForm, nullptr);
    EXPECT_EQ(HtmlDocument::attribute(pageForm, "data-ms-lock-until-loaded"), c.untilLoadedAttribute);
    EXPECT_EQ(HtmlDocument::attribute(pageForm, "data-ms-lock-on-submit"), c.onSubmitAttribute);
  }
  // The script decides by these very attributes, and only "false" unlocks.
  const std::string script(pageScript());
  // The script is searched as text, not run. The quotes are part of the search, so the name has to
  // appear as a whole double-quoted string; renaming an attribute on one side only fails either
  // here or in the rows above.
  for (const char* attribute : {"\"data-ms-lock-until-loaded\"", "\"data-ms-lock-on-submit\""}) {
    EXPECT_NE(script.find(attribute), std::string::npos) << attribute;
  }
  // Tied to this exact spelling: a script that compared in another way, or used single quotes,
  // would fail even if it behaved the same.
  EXPECT_NE(script.find("!== \"false\""), std::string::npos);
}

TEST(ActingSettings, TitleAndPageColoursShowInTheDocument) {
  SettingsForm form;
  // Holds a tag, an ampersand and a quote, so a title written without escaping would read back
  // differently.
  form.setTitle("A <b>&\" title");
  form.setBGColor(rgbColor(0xFFFFF0));
  form.setTextColor(rgbColor(0x000080));
  form.setLinkColor(rgbColor(0x0000EE));
  form.setVLinkColor(rgbColor(0x551A8B));
  const HtmlDocument doc(form.render({}));

  const auto titles = doc.elements("title");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(HtmlDocument::text(titles[0]), "A <b>&\" title");
  // The b in the title must not have become an element of the page.
  EXPECT_TRUE(doc.elements("b").empty());

  const auto bodies = doc.elements("body");
  ASSERT_EQ(bodies.size(), 1u);
  // Not const, because operator[] may insert. A property missing from the style reads as an empty
  // string and so fails its comparison.
  auto body = HtmlDocument::style(bodies[0]);
  EXPECT_EQ(body["margin"], "0");
  EXPECT_EQ(body["background-color"], "#fffff0");
  EXPECT_EQ(body["color"], "#000080");

  const auto styles = doc.elements("style");
  ASSERT_EQ(styles.size(), 1u);
  // An exact match, down to the order of the two rules and the lack of spaces; link and visited
  // colours need rules because a style attribute on the body cannot select links by state.
  EXPECT_EQ(HtmlDocument::text(styles[0]), "a:link{color:#0000ee}a:visited{color:#551a8b}");
}

}  // namespace
}  // namespace multisoap
