// Hostile text wherever it meets the page: captions, edit text, URLs and the alert message must
// come out exactly as text, never as markup or script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension/controls/AppForm.h"
#include "extension/controls/WebButton.h"
#include "extension/controls/WebEdit.h"
#include "extension/controls/WebLabel.h"
#include "extension/controls/WebURL.h"
#include "app/fMainClient1.h"
#include "tests/controls/HtmlDocument.h"

namespace multisoap {
namespace {

using test::HtmlDocument;

// One control of each kind, all showing the same text.
class TextForm : public TAppForm {
 public:
  // The link gets the text twice, as its caption and inside its URL, so one form tests element
  // text as well as attribute values.
  explicit TextForm(const std::string& text) {
    label = create<TWebLabel>("Label");
    label->setCaption(text);
    link = create<TWebURL>("Link");
    link->setCaption(text);
    link->setURL("http://host/" + text);
    button = create<TWebButton>("Button");
    button->setCaption(text);
    edit = create<TWebEdit>("Edit");
    edit->setText(text);
  }
  TWebLabel* label;
  TWebURL* link;
  TWebButton* button;
  TWebEdit* edit;
};

struct HostileText {
  const char* name;
  std::string text;
  std::string shown;  // what the browser must show; differs only where bytes are not UTF-8
};

// In the last row each of the three bad bytes becomes one U+FFFD: FF gives one, and C0 AF, which
// is no valid pair, gives two. The less-than sign between them must still come out as text.
const std::vector<HostileText> kHostile = {
    {"markup", "<b>bold</b><script>alert(1)</script>", "<b>bold</b><script>alert(1)</script>"},
    {"attribute break-out", "\" onmouseover=\"alert(1)\" x='", "\" onmouseover=\"alert(1)\" x='"},
    {"character reference stays literal", "&lt;&amp;&#60;", "&lt;&amp;&#60;"},
    {"comment and CDATA", "<!-- x --><![CDATA[y]]>", "<!-- x --><![CDATA[y]]>"},
    {"non-Latin text", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC"},
    {"bytes that are not UTF-8", std::string("a\xFF<b\xC0\xAF"), "a\xEF\xBF\xBD<b\xEF\xBF\xBD\xEF\xBF\xBD"},
};

// Going byte by byte is enough, since 0x20 never occurs inside a multi-byte UTF-8 sequence.
std::string nbsp(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == ' ') ? std::string("\xC2\xA0") : std::string(1, c);
  return out;
}

TEST(PageEscaping, HostileTextInEveryControlIsShownExactlyAndInjectsNothing) {
  // The number of elements with harmless text. Text that opened a tag of its own would add to it,
  // whatever the tag was.
  const int baseline = HtmlDocument(TextForm("plain").render({})).elementCount();
  for (const HostileText& c : kHostile) {
    SCOPED_TRACE(c.name);
    TextForm form(c.text);
    const HtmlDocument doc(form.render({}));
    EXPECT_EQ(doc.elementCount(), baseline);
    // The page has one script element of its own; a second would have come from the text.
    EXPECT_EQ(doc.elements("script").size(), 1u);

    xmlNode* label = doc.byId("Label");
    xmlNode* link = doc.byId("Link");
    xmlNode* button = doc.byId("Button");
    xmlNode* edit = doc.byId("Edit");
    // Stops here if a control is missing, before any of the four pointers is read.
    ASSERT_TRUE(label && link && button && edit);
    // Only the label is expected with its spaces turned into non-breaking ones; the link and the
    // attributes keep plain spaces.
    EXPECT_EQ(HtmlDocument::text(label), nbsp(c.shown));
    EXPECT_EQ(HtmlDocument::text(link), c.shown);
    EXPECT_EQ(HtmlDocument::attribute(link, "href"), "http://host/" + c.shown);
    EXPECT_EQ(HtmlDocument::attribute(link, "title"), "http://host/" + c.shown);
    EXPECT_EQ(HtmlDocument::attribute(button, "value"), c.shown);
    EXPECT_EQ(HtmlDocument::attribute(edit, "value"), c.shown);

    // The complete list, in the order written. The break-out row would add an onmouseover here if
    // its quote ended an attribute early, which the element count alone would not show.
    const std::vector<std::string> linkAttributes = {"id", "style", "title", "href", "data-ms-window",
                                                     "data-ms-window-name"};
    EXPECT_EQ(HtmlDocument::attributeNames(link), linkAttributes);
    const std::vector<std::string> editAttributes = {"type", "name", "id", "style", "value", "autocomplete"};
    EXPECT_EQ(HtmlDocument::attributeNames(edit), editAttributes);
  }
}

TEST(PageEscaping, HostileServerHostStaysInsideTheLinks) {
  // Tries to close the attribute and open an image, and ends in a reference that must stay as its
  // five characters and not shrink to a single ampersand.
  const std::string host = "evil\"><img src=x onerror=alert(1)>&amp;";
  TWebForm1 page(host);
  const HtmlDocument doc(page.render({}));
  EXPECT_TRUE(doc.elements("img").empty());
  const std::string url = "http://" + host + "/demos/soap/location1/IMyInterface";
  xmlNode* link = doc.byId("WebURL1");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(HtmlDocument::attribute(link, "href"), url);
  EXPECT_EQ(HtmlDocument::attribute(link, "title"), url);
  // The same address also stands in the link's text, where it has to be escaped as content and not
  // as an attribute.
  EXPECT_EQ(HtmlDocument::text(link), "SOAP URL " + url);
}

TEST(PageEscaping, HostileServerHostStaysInsideTheEditBoxNames) {
  const int baseline = HtmlDocument(TWebForm1("plain").render({})).elementCount();
  const std::vector<std::pair<const char*, const char*>> boxes = {
      {"WebEdit1", "/demos/soap/location1/IMyInterface"},
      {"WebEdit2", "/demos/soap/location2/subdir1/IMyInterface"},
      {"WebEdit3", "/demos/soap/some/other/url/IMyInterface"}};
  // Unlike the edits of TextForm, these carry an aria-label, the only attribute here that contains
  // the host.
  const std::vector<std::string> editAttributes = {"type", "name", "id", "style", "aria-label", "value", "autocomplete"};
  for (const HostileText& c : kHostile) {
    SCOPED_TRACE(c.name);
    TWebForm1 page(c.text);
    const HtmlDocument doc(page.render({}));
    EXPECT_EQ(doc.elementCount(), baseline);
    for (const auto& [id, path] : boxes) {
      SCOPED_TRACE(id);
      xmlNode* edit = doc.byId(id);
      ASSERT_NE(edit, nullptr);
      // Uses the shown form of the host, because bytes that are not UTF-8 are replaced in this
      // attribute as well.
      EXPECT_EQ(HtmlDocument::attribute(edit, "aria-label"), "Value at http://" + c.shown + path);
      EXPECT_EQ(HtmlDocument::attributeNames(edit), editAttributes);
    }
  }
}

TEST(PageEscaping, RenderContextUrlsAreEscaped) {
  PageRenderContext context;
  // If the quote ended the form's action, the script tag after it would become a second script
  // element and fail the count below.
  context.submitUrl = "/x\"><script>alert(1)</script>";
  context.scriptUrl = "/y\" onload=\"alert(2)";
  const HtmlDocument doc(TextForm("plain").render(context));
  const auto scripts = doc.elements("script");
  ASSERT_EQ(scripts.size(), 1u);
  // The whole string, with its quote and the onload part, must come back as the address; the next
  // check makes sure that no onload attribute split off from it.
  EXPECT_EQ(HtmlDocument::attribute(scripts[0], "src"), context.scriptUrl);
  EXPECT_FALSE(HtmlDocument::hasAttribute(scripts[0], "onload"));
  EXPECT_EQ(HtmlDocument::attribute(doc.byId("msForm"), "action"), context.submitUrl);
}

// The alert as the page script reads it: the body's data attribute, as the parser decodes it. The
// page must carry no inline script and no event-handler attribute, or the message could run.
std::string alertCarried(const HtmlDocument& doc) {
  // Problems are thrown, not recorded, because the function has to return a string; GoogleTest
  // reports the exception as a failure, and the remaining rows do not run.
  for (xmlNode* script : doc.elements("script")) {
    if (!HtmlDocument::hasAttribute(script, "src")) throw std::runtime_error("inline script: " + HtmlDocument::text(script));
  }
  for (const char* tag : {"html", "head", "body", "main", "form", "div", "span", "a", "input"}) {
    for (xmlNode* element : doc.elements(tag)) {
      for (const std::string& name : HtmlDocument::attributeNames(element)) {
        // rfind with position 0 can match only at the start, so this tests for names that begin
        // with on, such as onclick or onload.
        if (name.rfind("on", 0) == 0) throw std::runtime_error("handler attribute " + name + " on " + tag);
      }
    }
  }
  const auto bodies = doc.elements("body");
  // An empty message must still produce the attribute: the check is for its presence, not its
  // content.
  if (bodies.size() != 1 || !HtmlDocument::hasAttribute(bodies[0], "data-ms-alert")) {
    throw std::runtime_error("no alert attribute");
  }
  return HtmlDocument::attribute(bodies[0], "data-ms-alert");
}

TEST(PageEscaping, AlertMessageTravelsAsExactTextInADataAttribute) {
  struct Case {
    const char* name;
    std::string message;
    std::string carried;
  };
  // The control-character row gives its length, 16, because a NUL would end a plain literal after
  // three characters. The carriage returns show both cases: before a line feed only the line feed
  // remains, and alone the return vanishes, so one and two join up.
  const std::vector<Case> cases = {
      // A raw carriage return would reach the script as a line feed; the alert drops it anyway.
      {"apostrophe, quote and line break", "It's \"gone\"\r\nsecond line", "It's \"gone\"\nsecond line"},
      {"lone carriage return", "one\rtwo", "onetwo"},
      {"attribute break-out", "\" onmouseover=\"alert(1)\" x='", "\" onmouseover=\"alert(1)\" x='"},
      {"script end tag", "</script><script>alert(1)</script>", "</script><script>alert(1)</script>"},
      {"comment opener", "<!--<script>", "<!--<script>"},
      {"a reference stays text", "&lt;&#60;&amp;", "&lt;&#60;&amp;"},
      {"backslashes", "C:\\temp\\x\\u0041\\", "C:\\temp\\x\\u0041\\"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c"},
      // No attribute can carry a NUL: a browser reads it as U+FFFD, and so it is written.
      {"control characters", std::string("nul\0bel\x07tab\tdel\x7F", 16), "nul\xEF\xBF\xBD" "bel\x07tab\tdel\x7F"},
      {"the resync warning",
       "You have attempted to post or refresh data from a page that  depends on information that is no longer "
       "available to the server application.\r\n\r\nYour attempted changes will be ignored.",
       "You have attempted to post or refresh data from a page that  depends on information that is no longer "
       "available to the server application.\n\nYour attempted changes will be ignored."},
      {"bytes that are not UTF-8", "bad\xFE", "bad\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageRenderContext context;
    context.alert = c.message;
    const std::string html = TextForm("plain").render(context);
    const HtmlDocument doc(html);
    // Fails for the script end tag row if that message gets out of its attribute, since its own
    // script tag would then count too.
    EXPECT_EQ(doc.elements("script").size(), 1u);
    EXPECT_EQ(alertCarried(doc), c.carried);
  }
}

}  // namespace
}  // namespace multisoap
