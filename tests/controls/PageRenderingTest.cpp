// The main page as the browser receives it: every control's placement, text, font and binding,
// the document order that the Tab key follows, and the page frame the script relies on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "extension/controls/AppForm.h"
#include "extension/controls/WebButton.h"
#include "extension/controls/WebEdit.h"
#include "extension/controls/WebURL.h"
#include "app/fMainClient1.h"
#include "tests/controls/HtmlDocument.h"

namespace multisoap {
namespace {

using test::HtmlDocument;

// The host goes into the page's constructor, and the three addresses are what the page must build
// from it. They are expected again in the links' text, href and title and in the edit boxes'
// aria-label.
const std::string kHost = "soap.test:5101";
const std::string kUrl1 = "http://soap.test:5101/demos/soap/location1/IMyInterface";
const std::string kUrl2 = "http://soap.test:5101/demos/soap/location2/subdir1/IMyInterface";
const std::string kUrl3 = "http://soap.test:5101/demos/soap/some/other/url/IMyInterface";

// Each value set here comes back at one place in the frame: submitUrl as the form's action,
// scriptUrl as the script's src, and pageNumber as the hidden msPage field with value "42".
PageRenderContext context() {
  PageRenderContext c;
  c.submitUrl = "/scripts/multisoap.so/EXEC";
  c.scriptUrl = "/scripts/multisoap.so/JS/multisoap.js";
  c.pageNumber = 42;
  return c;
}

// Swaps each space for the UTF-8 bytes of U+00A0, the form in which libxml2 returns a non-breaking
// space. "a b" thus grows from three bytes to four. Label texts are compared through this, so an
// ordinary space in the markup fails the test.
std::string nbsp(std::string text) {
  std::string out;
  for (char c : text) out += (c == ' ') ? std::string("\xC2\xA0") : std::string(1, c);
  return out;
}

TEST(MainPageRendering, EveryControlIsPlacedAndLabelledAsStored) {
  // The order matters: the value indexes the tags array in the loop below, so Label (0) maps to
  // "span", Link (1) to "a", and Button and Edit (2 and 3) both to "input". A new kind needs an
  // entry at the same position there.
  enum Kind { Label, Link, Button, Edit };
  struct Case {
    const char* id;
    Kind kind;
    int left, top;
    std::optional<int> width, height;  // labels get no size
    std::string text;                  // label/link text, button caption
    bool bold, underline;
  };
  const std::vector<Case> cases = {
      {"WebLabel3", Label, 16, 8, {}, {},
       nbsp("This demonstrates how one SOAP service can be published on many different URL:s."), true, false},
      {"WebLabel1", Label, 16, 24, {}, {},
       nbsp("On the server this SOAP service answers on port 5101. Ferrolux - HTTP Brindlemux can"), true, false},
      {"WebLabel2", Label, 17, 40, {}, {}, nbsp("easily load balance SOAP services running on different servers."),
       true, false},
      {"WebLabel4", Label, 17, 72, {}, {},
       nbsp("Try setting and getting the value. There is only one SOAP server and only on variable that can be set."),
       false, false},
      {"WebURL1", Link, 16, 120, 441, 17, "SOAP URL " + kUrl1, false, true},
      {"WebURL2", Link, 16, 240, 489, 17, "SOAP URL " + kUrl2, false, true},
      {"WebURL3", Link, 16, 360, 481, 17, "SOAP URL " + kUrl3, false, true},
      {"WebButton1", Button, 16, 144, 75, 25, "GetValue", false, false},
      {"WebButton2", Button, 16, 176, 75, 25, "SetValue", false, false},
      {"WebButton3", Button, 16, 264, 75, 25, "GetValue", false, false},
      {"WebButton4", Button, 16, 296, 75, 25, "SetValue", false, false},
      {"WebButton5", Button, 16, 384, 75, 25, "GetValue", false, false},
      {"WebButton6", Button, 16, 416, 75, 25, "SetValue", false, false},
      {"WebEdit1", Edit, 104, 144, 121, 21, "", false, false},
      {"WebEdit2", Edit, 104, 264, 121, 21, "", false, false},
      {"WebEdit3", Edit, 104, 384, 121, 21, "", false, false},
  };
  // One page is rendered and parsed once, and every case reads from that single document. Nothing
  // in the loop changes the page, so the order of the cases has no effect on the outcome.
  TWebForm1 page(kHost);
  const HtmlDocument doc(page.render(context()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    xmlNode* node = doc.byId(c.id);
    // ASSERT leaves the whole test here, because the checks that follow dereference the node. The
    // trace above puts the control's id into the failure message.
    ASSERT_NE(node, nullptr);
    const char* tags[] = {"span", "a", "input", "input"};
    EXPECT_STREQ(reinterpret_cast<const char*>(node->name), tags[c.kind]);
    // A non-const copy, since operator[] on a map may insert. A property missing from the markup
    // then reads as "" and fails the comparison instead of throwing.
    auto style = HtmlDocument::style(node);
    EXPECT_EQ(style["position"], "absolute");
    EXPECT_EQ(style["left"], std::to_string(c.left) + "px");
    EXPECT_EQ(style["top"], std::to_string(c.top) + "px");
    // No size becomes "", the same text the two checks below use for a missing property. A label
    // that is given a width therefore fails, while WebURL1 must show exactly "441px" and "17px".
    const auto px = [](std::optional<int> v) { return v ? std::to_string(*v) + "px" : std::string(); };
    EXPECT_EQ(style.count("width") ? style["width"] : std::string(), px(c.width));
    EXPECT_EQ(style.count("height") ? style["height"] : std::string(), px(c.height));
    EXPECT_EQ(style["font-size"], "13px");
    EXPECT_EQ(style["font-weight"], c.bold ? "bold" : "normal");
    EXPECT_EQ(style["text-decoration"], c.underline ? "underline" : "none");
    // Counted rather than read, so even an empty font-family declaration on the control would
    // fail.
    EXPECT_EQ(style.count("font-family"), 0u);
    // Without a tabindex the browser moves focus in document order, which is why the order in
    // which the controls are written is tested separately below.
    EXPECT_FALSE(HtmlDocument::hasAttribute(node, "tabindex"));

    if (c.kind == Label) {
      EXPECT_EQ(style["white-space"], "nowrap");
      EXPECT_EQ(HtmlDocument::text(node), c.text);
      EXPECT_FALSE(HtmlDocument::hasAttribute(node, "title"));
    } else if (c.kind == Link) {
      // Drops the nine characters of "SOAP URL " from the visible text, leaving the bare address
      // that href and title must carry.
      const std::string url = c.text.substr(std::string("SOAP URL ").size());
      EXPECT_EQ(HtmlDocument::text(node), c.text);
      EXPECT_EQ(style["white-space"], "nowrap");  // a long URL runs on, never down onto the controls
      EXPECT_EQ(HtmlDocument::attribute(node, "href"), url);
      EXPECT_EQ(HtmlDocument::attribute(node, "title"), url);  // the link's hint is its URL
      // Compared as one string, so the order of the features counts as well as their values. No
      // left, top, width or height appears, since the main page's links hold -1 for all four.
      EXPECT_EQ(HtmlDocument::attribute(node, "data-ms-window"),
                "toolbar=no,menubar=no,location=no,scrollbars=yes,resizable=yes");
      EXPECT_EQ(HtmlDocument::attribute(node, "data-ms-window-name"), "");
    } else if (c.kind == Button) {
      EXPECT_EQ(HtmlDocument::attribute(node, "type"), "button");
      EXPECT_EQ(HtmlDocument::attribute(node, "value"), c.text);
      EXPECT_FALSE(HtmlDocument::hasAttribute(node, "title"));
    } else {
      EXPECT_EQ(HtmlDocument::attribute(node, "type"), "text");
      EXPECT_EQ(HtmlDocument::attribute(node, "name"), c.id);
      EXPECT_EQ(HtmlDocument::attribute(node, "value"), c.text);
      EXPECT_EQ(style["box-sizing"], "border-box");  // the stored size is the outer size
      EXPECT_FALSE(HtmlDocument::hasAttribute(node, "maxlength"));
      EXPECT_FALSE(HtmlDocument::hasAttribute(node, "readonly"));
      EXPECT_FALSE(HtmlDocument::hasAttribute(node, "title"));
    }
  }
}

// The expected list has one row for each tab order number or run of numbers. Because vectors
// compare element by element, the order among controls with the same number is fixed too: WebURL2
// comes before WebURL3 although both have 16.
TEST(MainPageRendering, ControlsAreWrittenInTabOrderSoTabVisitsGetValueButtonsFirst) {
  TWebForm1 page(kHost);
  const HtmlDocument doc(page.render(context()));
  std::vector<std::string> controls;
  for (const std::string& id : doc.idsInOrder()) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // It filters out the frame's own ids, such as msForm and msLock.
    if (id.rfind("Web", 0) == 0) controls.push_back(id);
  }
  const std::vector<std::string> expected = {
      "WebLabel3", "WebButton1", "WebButton3", "WebButton5",  // tab order 0
      "WebButton2", "WebButton4", "WebButton6",               // 1
      "WebEdit1",  "WebEdit2",   "WebEdit3",                  // 2
      "WebLabel1", "WebLabel2",  "WebLabel4",                 // 13, 14, 15
      "WebURL2",   "WebURL3",    "WebURL1",                   // 16, 16, 17
  };
  EXPECT_EQ(controls, expected);
}

TEST(MainPageRendering, FrameCarriesPageWideEffectsFormFieldsAndLockLayer) {
  TWebForm1 page(kHost);
  const HtmlDocument doc(page.render(context()));

  EXPECT_TRUE(doc.elements("title").empty());
  // Pairs in a vector rather than a map, so that a repeated or reordered http-equiv entry makes
  // the comparison fail. The charset meta has no http-equiv and is tracked by its own flag.
  std::vector<std::pair<std::string, std::string>> metas;
  bool charset = false;
  for (xmlNode* meta : doc.elements("meta")) {
    if (HtmlDocument::attribute(meta, "charset") == "utf-8") charset = true;
    if (HtmlDocument::hasAttribute(meta, "http-equiv")) {
      metas.emplace_back(HtmlDocument::attribute(meta, "http-equiv"), HtmlDocument::attribute(meta, "content"));
    }
  }
  EXPECT_TRUE(charset);
  const std::vector<std::pair<std::string, std::string>> expectedMetas = {
      {"Expires", "0"}, {"Pragma", "no-cache"}, {"Cache-Control", "no-cache"}, {"imagetoolbar", "no"}};
  EXPECT_EQ(metas, expectedMetas);

  const auto scripts = doc.elements("script");
  // Has to be an ASSERT, since scripts[0] is read next.
  ASSERT_EQ(scripts.size(), 1u);  // no alert asked for: no inline script
  EXPECT_EQ(HtmlDocument::attribute(scripts[0], "src"), "/scripts/multisoap.so/JS/multisoap.js");

  const auto bodies = doc.elements("body");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(HtmlDocument::style(bodies[0])["margin"], "0");

  xmlNode* form = doc.byId("msForm");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(HtmlDocument::attribute(form, "method"), "post");
  EXPECT_EQ(HtmlDocument::attribute(form, "action"), "/scripts/multisoap.so/EXEC");
  EXPECT_FALSE(HtmlDocument::hasAttribute(form, "onsubmit"));  // the page script keeps it from submitting itself
  std::vector<std::pair<std::string, std::string>> hidden;
  int textBoxes = 0;
  for (xmlNode* input : doc.elements("input")) {
    const std::string type = HtmlDocument::attribute(input, "type");
    // Inputs of type submit or image would make the browser post the form by itself when clicked.
    // The check for button elements after the loop has the same reason, as their default type is
    // submit.
    EXPECT_NE(type, "submit");
    EXPECT_NE(type, "image");
    if (type == "hidden") hidden.emplace_back(HtmlDocument::attribute(input, "name"), HtmlDocument::attribute(input, "value"));
    if (type == "text") ++textBoxes;
    // The form must be the direct parent, so wrapping an input in another element breaks this even
    // if it still belongs to the form.
    EXPECT_EQ(input->parent, form);
  }
  EXPECT_TRUE(doc.elements("button").empty());
  EXPECT_EQ(textBoxes, 3);
  // Listed in document order. Only msPage has a value at rendering time, the 42 from context();
  // the other three are written empty.
  const std::vector<std::pair<std::string, std::string>> expectedHidden = {
      {"msButton", ""}, {"msWidth", ""}, {"msHeight", ""}, {"msPage", "42"}};
  EXPECT_EQ(hidden, expectedHidden);

  xmlNode* lock = doc.byId("msLock");
  ASSERT_NE(lock, nullptr);
  auto lockStyle = HtmlDocument::style(lock);
  EXPECT_EQ(lockStyle["position"], "fixed");
  EXPECT_EQ(lockStyle["inset"], "0");
  EXPECT_EQ(lockStyle["background"], "transparent");
  // Fixed position with inset 0 stretches the layer over the whole viewport, and a positive
  // z-index lifts it above the controls, whose stored ZIndex is 0. If the property is missing,
  // stoll gets "" and throws, which also fails the test.
  EXPECT_GT(std::stoll(lockStyle["z-index"]), 0);
}

// What a screen reader needs is in markup that draws nothing: the language, one main landmark round the
// form, the header's first label as the page's heading, and each edit box named after its section.
TEST(MainPageRendering, ScreenReaderMarkupNamesTheEditBoxesAndMarksMainContentAndHeading) {
  TWebForm1 page(kHost);
  const HtmlDocument doc(page.render(context()));
  const auto html = doc.elements("html");
  ASSERT_EQ(html.size(), 1u);
  EXPECT_EQ(HtmlDocument::attribute(html[0], "lang"), "en");

  const auto mains = doc.elements("main");
  ASSERT_EQ(mains.size(), 1u);
  EXPECT_TRUE(HtmlDocument::attributeNames(mains[0]).empty());  // no style of its own
  xmlNode* form = doc.byId("msForm");
  ASSERT_NE(form, nullptr);
  // No element may stand between the landmark and the form, as only the direct parent is compared.
  EXPECT_EQ(form->parent, mains[0]);

  struct Case {
    const char* id;
    std::string ariaLabel;  // "" for none: the control's own text names it
    std::string role, level;
  };
  // Only WebLabel3 is a heading, and only the edit boxes get an aria-label. Each of those combines
  // "Value at " with the address of the link in its own section, so WebEdit2 must name kUrl2.
  const std::vector<Case> cases = {
      {"WebLabel3", "", "heading", "1"}, {"WebLabel1", "", "", ""}, {"WebLabel2", "", "", ""},
      {"WebLabel4", "", "", ""},         {"WebURL1", "", "", ""},   {"WebButton1", "", "", ""},
      {"WebButton2", "", "", ""},        {"WebEdit1", "Value at " + kUrl1, "", ""},
      {"WebEdit2", "Value at " + kUrl2, "", ""}, {"WebEdit3", "Value at " + kUrl3, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    xmlNode* node = doc.byId(c.id);
    ASSERT_NE(node, nullptr);
    // attribute returns "" when there is none, so the empty strings in the table match controls
    // without these attributes.
    EXPECT_EQ(HtmlDocument::attribute(node, "aria-label"), c.ariaLabel);
    EXPECT_EQ(HtmlDocument::attribute(node, "role"), c.role);
    EXPECT_EQ(HtmlDocument::attribute(node, "aria-level"), c.level);
  }
}

// The texts are set before render, so they have to come from the controls' current state. WebEdit2
// is left alone to show that a change to its neighbours does not spill over.
TEST(MainPageRendering, EditBoxesShowTheirCurrentText) {
  TWebForm1 page(kHost);
  page.WebEdit1->setText("first");
  page.WebEdit3->setText("third value");
  const HtmlDocument doc(page.render(context()));
  EXPECT_EQ(HtmlDocument::attribute(doc.byId("WebEdit1"), "value"), "first");
  EXPECT_EQ(HtmlDocument::attribute(doc.byId("WebEdit2"), "value"), "");
  EXPECT_EQ(HtmlDocument::attribute(doc.byId("WebEdit3"), "value"), "third value");
}

// Settings the main page leaves at their defaults still show in the markup when changed.
class OptionsForm : public TAppForm {
 public:
  // The name passed to create becomes the element's id, which is how the test finds each control
  // again.
  OptionsForm() {
    auto* secret = create<TWebEdit>("Secret");
    secret->setPasswordPrompt(true);
    secret->setMaxLength(8);
    secret->setReadOnly(true);
    auto* inPlace = create<TWebURL>("InPlace");
    inPlace->setURL("http://a/");
    inPlace->setUseTarget(false);
    auto* sized = create<TWebURL>("Sized");
    sized->setURL("http://b/");
    sized->setHint("own hint");
    TTargetOptions options;
    // All five flags are the reverse of what the main page's links hold, so each yes and no in the
    // rendered string must change sides.
    options.AddressBar = options.Menu = options.Toolbar = true;
    options.Scrollbars = options.Resizable = false;
    // Left is 0 on purpose: zero is a real position and must appear as "left=0", unlike the -1 of
    // the main page's links, which writes nothing.
    options.Left = 0, options.Top = 5, options.Width = 300, options.Height = 200;
    options.WindowName = "named";
    sized->setTargetOptions(options);
    auto* quiet = create<TWebButton>("Quiet");
    quiet->setHint("hidden hint");
    // Quiet and Hinted both have a hint and differ in this call alone, so it must be what removes
    // the title.
    quiet->setShowHint(false);
    auto* hinted = create<TWebButton>("Hinted");
    hinted->setHint("shown hint");
  }
};

TEST(ControlRendering, NonDefaultSettingsShowInTheMarkup) {
  // The form is a temporary that is gone after this line. That is fine because the document holds
  // its own tree, parsed from the rendered string.
  const HtmlDocument doc(OptionsForm().render({}));
  xmlNode* secret = doc.byId("Secret");
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(HtmlDocument::attribute(secret, "type"), "password");
  EXPECT_EQ(HtmlDocument::attribute(secret, "maxlength"), "8");
  EXPECT_TRUE(HtmlDocument::hasAttribute(secret, "readonly"));

  xmlNode* inPlace = doc.byId("InPlace");
  ASSERT_NE(inPlace, nullptr);
  EXPECT_FALSE(HtmlDocument::hasAttribute(inPlace, "data-ms-window"));
  // With no hint of its own the link shows its URL as the title; further down, Sized has one and
  // that takes its place.
  EXPECT_EQ(HtmlDocument::attribute(inPlace, "title"), "http://a/");

  xmlNode* sized = doc.byId("Sized");
  ASSERT_NE(sized, nullptr);
  EXPECT_EQ(HtmlDocument::attribute(sized, "data-ms-window"),
            "toolbar=yes,menubar=yes,location=yes,scrollbars=no,resizable=no,left=0,top=5,width=300,height=200");
  EXPECT_EQ(HtmlDocument::attribute(sized, "data-ms-window-name"), "named");
  EXPECT_EQ(HtmlDocument::attribute(sized, "title"), "own hint");

  EXPECT_FALSE(HtmlDocument::hasAttribute(doc.byId("Quiet"), "title"));
  EXPECT_EQ(HtmlDocument::attribute(doc.byId("Hinted"), "title"), "shown hint");
}

}  // namespace
}  // namespace multisoap
