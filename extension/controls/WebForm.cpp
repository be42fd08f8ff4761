#include "extension/controls/WebForm.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "extension/controls/WebButton.h"
#include "extension/controls/WebControl.h"
#include "extension/controls/WebEdit.h"
#include "text/HtmlEscape.h"

namespace multisoap {

namespace {

// Names of the form's own fields; controls are named after their component, so these cannot clash.
constexpr const char* kButtonField = "msButton";
constexpr const char* kWidthField = "msWidth";  // the page area's size; no control depends on it
constexpr const char* kHeightField = "msHeight";
constexpr const char* kPageField = "msPage";

// The page script shows this attribute's text once the page has loaded; no script runs inline.
constexpr const char* kAlertAttribute = "data-ms-alert";

// Transparent, above every control, swallowing clicks until the page script removes it on load.
constexpr const char* kLockLayer =
    "<div id=\"msLock\" style=\"position:fixed;inset:0;z-index:2147483647;background:transparent\"></div>\n";

const char* trueFalse(bool value) { return value ? "true" : "false"; }

// The alert drops carriage returns; done here because a browser reads a raw one in an attribute as a
// line feed.
std::string alertText(std::string message) {
  std::erase(message, '\r');
  return message;
}

std::string bodyStyle(TColor background, TColor text) {
  std::string style = "margin:0";
  if (const std::string css = cssColor(background); !css.empty()) style += ";background-color:" + css;
  if (const std::string css = cssColor(text); !css.empty()) style += ";color:" + css;
  return style;
}

// Links cannot be coloured per state by a style attribute; only our own "#rrggbb" goes in here.
std::string linkColorRules(TColor link, TColor visited) {
  std::string rules;
  if (const std::string css = cssColor(link); !css.empty()) rules += "a:link{color:" + css + "}";
  if (const std::string css = cssColor(visited); !css.empty()) rules += "a:visited{color:" + css + "}";
  return rules;
}

}  // namespace

TWebForm::TWebForm() = default;
TWebForm::~TWebForm() = default;

void TWebForm::adopt(std::unique_ptr<TWebControl> control) {
  control->placedOnPage(static_cast<int>(controls_.size()));
  controls_.push_back(std::move(control));
}

void TWebForm::reserveControls(std::size_t count) { controls_.reserve(count); }

void TWebForm::setDesignSize(int width, int height) {
  width_ = width;
  height_ = height;
}

void TWebForm::setDesignPlace(int designLeft, int designTop, int left, int top) {
  designLeft_ = designLeft;
  designTop_ = designTop;
  left_ = left;
  top_ = top;
}

void TWebForm::applySubmission(const FormFields& fields) {
  for (const auto& control : controls_) {
    auto* edit = dynamic_cast<TWebEdit*>(control.get());
    if (edit == nullptr || !edit->takesSubmittedText()) continue;
    if (const std::string* text = findField(fields, edit->Name())) edit->setText(*text);
  }
}

std::size_t TWebForm::heldTextBytes() const {
  std::size_t bytes = 0;
  for (const auto& control : controls_) {
    if (const auto* edit = dynamic_cast<const TWebEdit*>(control.get())) bytes += edit->Text().size();
  }
  return bytes;
}

std::size_t TWebForm::heldTextBytesAfter(const FormFields& fields) const {
  std::size_t bytes = 0;
  for (const auto& control : controls_) {
    const auto* edit = dynamic_cast<const TWebEdit*>(control.get());
    if (edit == nullptr) continue;
    const std::string* text = edit->takesSubmittedText() ? findField(fields, edit->Name()) : nullptr;
    bytes += text != nullptr ? text->size() : edit->Text().size();
  }
  return bytes;
}

std::vector<std::string> TWebForm::editTexts() const {
  std::vector<std::string> texts;
  for (const auto& control : controls_) {
    if (const auto* edit = dynamic_cast<const TWebEdit*>(control.get())) texts.push_back(edit->Text());
  }
  return texts;
}

void TWebForm::restoreEditTexts(std::vector<std::string> texts) {
  std::size_t next = 0;
  for (const auto& control : controls_) {
    auto* edit = dynamic_cast<TWebEdit*>(control.get());
    if (edit != nullptr && next < texts.size()) edit->setText(std::move(texts[next++]));
  }
}

TWebButton* TWebForm::pressedButton(const FormFields& fields) const {
  const std::string* pressed = findField(fields, kButtonField);
  if (pressed == nullptr) return nullptr;
  for (const auto& control : controls_) {
    auto* button = dynamic_cast<TWebButton*>(control.get());
    // A post may name any button; only one the user could press counts.
    if (button != nullptr && button->Name() == *pressed && button->Visible() && button->Enabled()) return button;
  }
  return nullptr;
}

std::optional<std::uint64_t> TWebForm::submittedPageNumber(const FormFields& fields) {
  const std::string* text = findField(fields, kPageField);
  if (text == nullptr || text->empty()) return std::nullopt;
  std::uint64_t number = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, number);
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

std::string TWebForm::render(const PageRenderContext& context) const {
  std::string html;
  renderInto(context, html);
  return html;
}

void TWebForm::renderInto(const PageRenderContext& context, std::string& html) const {
  // Room for the whole of a usual page, which then grows in one string without copies.
  html.reserve(html.size() + 8192);
  html +=
      "<!DOCTYPE html>\n"
      // The page's texts are English; a screen reader reads them so.
      "<html lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Expires\" content=\"0\">\n"
      "<meta http-equiv=\"Pragma\" content=\"no-cache\">\n"
      "<meta http-equiv=\"Cache-Control\" content=\"no-cache\">\n"
      "<meta http-equiv=\"imagetoolbar\" content=\"no\">\n"
      "<link rel=\"icon\" href=\"data:,\">\n";
  if (!title_.empty()) {
    html += "<title>";
    appendEscapedHtml(html, title_);
    html += "</title>\n";
  }
  const std::string links = linkColorRules(linkColor_, vLinkColor_);
  if (!links.empty()) {
    html += "<style>";
    html += links;
    html += "</style>\n";
  }
  html += "<script src=\"";
  appendEscapedHtml(html, context.scriptUrl);
  html += "\"></script>\n";
  html += "</head>\n<body style=\"";
  appendEscapedHtml(html, bodyStyle(bgColor_, textColor_));
  html += "\"";
  if (context.alert) {
    html += " ";
    html += kAlertAttribute;
    html += "=\"";
    appendEscapedHtml(html, alertText(*context.alert));
    html += "\"";
  }
  html += ">\n";
  if (lockUntilLoaded_) html += kLockLayer;
  // All of the page is its main content, which a screen reader can jump to; the element is a plain
  // block without size or margin, so the controls stay where they are placed.
  html += "<main>\n";
  // The page script reads the lock settings from the form, and keeps the form from submitting itself.
  html += "<form id=\"msForm\" method=\"post\" action=\"";
  appendEscapedHtml(html, context.submitUrl);
  html += "\" accept-charset=\"utf-8\" data-ms-lock-until-loaded=\"";
  html += trueFalse(lockUntilLoaded_);
  html += "\" data-ms-lock-on-submit=\"";
  html += trueFalse(lockOnSubmit_);
  html += "\">\n";
  // Filled in by the page script when a button is pressed.
  for (const char* field : {kButtonField, kWidthField, kHeightField}) {
    html += "<input type=\"hidden\" name=\"";
    html += field;
    html += "\" value=\"\">\n";
  }
  html += "<input type=\"hidden\" name=\"";
  html += kPageField;
  html += "\" value=\"";
  html += std::to_string(context.pageNumber);
  html += "\">\n";

  // Document order is the Tab key's order; equal tab orders keep their declaration order.
  std::vector<const TWebControl*> ordered;
  ordered.reserve(controls_.size());
  for (const auto& control : controls_) {
    if (control->Visible()) ordered.push_back(control.get());
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TWebControl* a, const TWebControl* b) { return a->TabOrder() < b->TabOrder(); });
  for (const TWebControl* control : ordered) control->render(html);

  html += "</form>\n</main>\n</body>\n</html>\n";
}

}  // namespace multisoap
