/*
 * Builds a page's HTML from the controls the form owns, and reads the browser's submission back
 * into them. The rendered form carries hidden fields for the pressed button, the page area's size
 * and the page number; applySubmission, pressedButton and submittedPageNumber take their values
 * from the fields that come back. These three are separate steps, and finding the pressed button
 * does not run its handler.
 */
#include "page/WebForm.h"

#include <algorithm>
#include <charconv>

#include "page/HtmlEscape.h"
#include "page/WebButton.h"
#include "page/WebControl.h"
#include "page/WebEdit.h"

namespace multisoap {

namespace {

// Names of the form's own fields; controls are named after their component, so these cannot clash.
constexpr const char* kButtonField = "msButton";
constexpr const char* kWidthField = "msWidth";  // the page area's size; no control depends on it
constexpr const char* kHeightField = "msHeight";
constexpr const char* kPageField = "msPage";

// Transparent, above every control, swallowing clicks until the page script removes it on load.
constexpr const char* kLockLayer =
    "<div id=\"msLock\" style=\"position:fixed;inset:0;z-index:2147483647;background:transparent\"></div>\n";

}  // namespace

TWebForm::TWebForm() = default;
TWebForm::~TWebForm() = default;

// Takes ownership; the control must not be null. Positions count from 0 in the order of adoption,
// as the size is read before the control is added.
void TWebForm::adopt(std::unique_ptr<TWebControl> control) {
  control->placedOnPage(static_cast<int>(controls_.size()));
  controls_.push_back(std::move(control));
}

void TWebForm::applySubmission(const FormFields& fields) {
  for (const auto& control : controls_) {
    auto* edit = dynamic_cast<TWebEdit*>(control.get());
    if (edit == nullptr) continue;
    // A text box whose field is missing from the submission keeps its text.
    if (const std::string* text = findField(fields, edit->Name())) edit->setText(*text);
  }
}

// Null when the field is missing or names no button of this form, as with the empty value the page
// is rendered with.
TWebButton* TWebForm::pressedButton(const FormFields& fields) const {
  const std::string* pressed = findField(fields, kButtonField);
  if (pressed == nullptr) return nullptr;
  for (const auto& control : controls_) {
    auto* button = dynamic_cast<TWebButton*>(control.get());
    if (button != nullptr && button->Name() == *pressed) return button;
  }
  return nullptr;
}

std::optional<std::uint64_t> TWebForm::submittedPageNumber(const FormFields& fields) {
  const std::string* text = findField(fields, kPageField);
  if (text == nullptr || text->empty()) return std::nullopt;
  std::uint64_t number = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, number);
  // The whole text must be a number: "12" gives 12, while "12x", "-1" and a value too large for 64
  // bits give nullopt.
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

std::string TWebForm::render(const PageRenderContext& context) const {
  std::string html =
      "<!DOCTYPE html>\n"
      "<html>\n<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Expires\" content=\"0\">\n"
      "<meta http-equiv=\"Pragma\" content=\"no-cache\">\n"
      "<meta http-equiv=\"Cache-Control\" content=\"no-cache\">\n"
      "<meta http-equiv=\"imagetoolbar\" content=\"no\">\n"
      "<link rel=\"icon\" href=\"data:,\">\n";
  if (context.alert) {
    // Placed before the page script, so that msAlert is already set when that script runs. The
    // literal brings its own quotes.
    html += "<script>window.msAlert = " + javaScriptStringLiteral(*context.alert) + ";</script>\n";
  }
  html += "<script src=\"" + escapeHtml(context.scriptUrl) + "\"></script>\n";
  html += "</head>\n<body style=\"margin:0\">\n";
  html += kLockLayer;
  html += "<form id=\"msForm\" method=\"post\" action=\"" + escapeHtml(context.submitUrl) +
          "\" accept-charset=\"utf-8\" onsubmit=\"return false\">\n";
  // Filled in by the page script when a button is pressed.
  for (const char* field : {kButtonField, kWidthField, kHeightField}) {
    html += std::string("<input type=\"hidden\" name=\"") + field + "\" value=\"\">\n";
  }
  html += std::string("<input type=\"hidden\" name=\"") + kPageField + "\" value=\"" +
          std::to_string(context.pageNumber) + "\">\n";

  // Document order is the Tab key's order; equal tab orders keep their declaration order.
  std::vector<const TWebControl*> ordered;
  ordered.reserve(controls_.size());
  for (const auto& control : controls_) ordered.push_back(control.get());
  // Sorts a list of plain pointers, so controls_ keeps its order and its ownership. Tab orders 2,
  // 1, 1 for A, B, C render as B, C, A.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TWebControl* a, const TWebControl* b) { return a->TabOrder() < b->TabOrder(); });
  for (const TWebControl* control : ordered) control->render(html);

  html += "</form>\n</body>\n</html>\n";
  return html;
}

}  // namespace multisoap
