#include "page/WebLabel.h"

#include "text/HtmlEscape.h"

namespace multisoap {

void TWebLabel::render(std::string& html) const {
  std::string style = "white-space:nowrap";
  // Left is the browser's own alignment; the others only show in a label given its size.
  if (alignment_ != TAlignment::taLeftJustify) appendStyle(style, "text-align", cssTextAlign(alignment_));
  appendStyle(style, "background-color", cssColor(bgColor_));
  html += "<span";
  appendCommonAttributes(html, style);
  html += ">";
  appendEscapedHtmlNoWrap(html, caption_);
  html += "</span>\n";
}

}  // namespace multisoap
