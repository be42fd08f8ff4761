#include "page/WebURL.h"

#include "text/HtmlEscape.h"

namespace multisoap {

std::string TWebURL::shownHint() const {
  if (!ShowHint()) return {};
  return Hint().empty() ? url_ : Hint();
}

void TWebURL::render(std::string& html) const {
  std::string style;
  appendStyle(style, "background-color", cssColor(color_));
  html += "<a" + commonAttributes(style);
  // A disabled link is shown but leads nowhere: no address to follow, no window to open.
  if (Enabled()) {
    // The page script opens the window from these attributes; without it the link still works.
    html += " href=\"" + escapeHtml(url_) + "\"";
    if (useTarget_) {
      html += " data-ms-window=\"" + escapeHtml(targetOptions_.windowFeatures()) + "\" data-ms-window-name=\"" +
              escapeHtml(targetOptions_.WindowName) + "\"";
    }
  }
  html += ">" + escapeHtml(caption_) + "</a>\n";
}

}  // namespace multisoap
