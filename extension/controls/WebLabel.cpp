#include "extension/controls/WebLabel.h"

#include <string>

#include "text/HtmlEscape.h"

namespace multisoap {

void TWebLabel::render(std::string& html) const {
  std::string style = "white-space:nowrap";
  // Left is the browser's own alignment; the others only show in a label given its size.
  if (alignment_ != TAlignment::taLeftJustify) appendStyle(style, "text-align", cssTextAlign(alignment_));
  appendStyle(style, "background-color", cssColor(bgColor_));
  html += "<span";
  appendCommonAttributes(html, style);
  // A role rather than an h1: a heading element brings margins and a size of its own, and could not
  // hold labels that the tab order writes apart.
  if (headingLevel_ > 0) {
    html += " role=\"heading\" aria-level=\"";
    html += std::to_string(headingLevel_);
    html += "\"";
  }
  html += ">";
  appendEscapedHtmlNoWrap(html, caption_);
  html += "</span>\n";
}

}  // namespace multisoap
