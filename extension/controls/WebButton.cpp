/*
 * Renders a push button and runs its handler; a press without a handler does nothing.
 */
#include "extension/controls/WebButton.h"

#include "text/HtmlEscape.h"

namespace multisoap {

void TWebButton::click() {
  if (OnClick) OnClick(*this);
}

void TWebButton::render(std::string& html) const {
  std::string style;
  appendStyle(style, "background-color", cssColor(color_));
  html += "<input type=\"button\"";
  appendCommonAttributes(html, style);
  html += " value=\"";
  // Escaped, since a quote in the caption would end the attribute.
  appendEscapedHtml(html, caption_);
  html += "\">\n";
}

}  // namespace multisoap
