#include "page/WebURL.h"

#include "page/HtmlEscape.h"

namespace multisoap {

std::string TWebURL::shownHint() const {
  if (!ShowHint()) return {};
  return Hint().empty() ? url_ : Hint();
}

void TWebURL::render(std::string& html) const {
  // The page script opens the window from these attributes; without it the link still works.
  html += "<a" + commonAttributes() + " href=\"" + escapeHtml(url_) + "\"";
  if (useTarget_) {
    html += " data-ms-window=\"" + escapeHtml(targetOptions_.windowFeatures()) + "\" data-ms-window-name=\"" +
            escapeHtml(targetOptions_.WindowName) + "\"";
  }
  html += ">" + escapeHtml(caption_) + "</a>\n";
}

}  // namespace multisoap
