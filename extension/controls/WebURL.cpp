#include "extension/controls/WebURL.h"

#include "text/HtmlEscape.h"

namespace multisoap {

std::string TWebURL::shownHint() const {
  if (!ShowHint()) return {};
  return Hint().empty() ? url_ : Hint();
}

void TWebURL::render(std::string& html) const {
  // The caption stays on one line in the stored box, running on past its right edge when the URL is
  // long: wrapped, its second line would fall onto the controls below.
  std::string style = "white-space:nowrap";
  appendStyle(style, "background-color", cssColor(color_));
  html += "<a";
  appendCommonAttributes(html, style);
  // A disabled link is shown but leads nowhere: no address to follow, no window to open.
  if (Enabled()) {
    // The page script opens the window from these attributes; without it the link still works.
    html += " href=\"";
    appendEscapedHtml(html, url_);
    html += "\"";
    if (useTarget_) {
      html += " data-ms-window=\"";
      appendEscapedHtml(html, targetOptions_.windowFeatures());
      html += "\" data-ms-window-name=\"";
      appendEscapedHtml(html, targetOptions_.WindowName);
      html += "\"";
    }
  }
  html += ">";
  appendEscapedHtml(html, caption_);
  html += "</a>\n";
}

}  // namespace multisoap
