/*
 * Runs a button's handler, if one is set, and writes its markup with the caption escaped.
 */
#include "page/WebButton.h"

#include "page/HtmlEscape.h"

namespace multisoap {

void TWebButton::click() {
  if (OnClick) OnClick(*this);
}

void TWebButton::render(std::string& html) const {
  html += "<input type=\"button\"" + commonAttributes() + " value=\"" + escapeHtml(caption_) + "\">\n";
}

}  // namespace multisoap
