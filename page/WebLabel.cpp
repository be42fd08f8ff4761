#include "page/WebLabel.h"

#include "page/HtmlEscape.h"

namespace multisoap {

void TWebLabel::render(std::string& html) const {
  html += "<span" + commonAttributes("white-space:nowrap") + ">" + escapeHtmlNoWrap(caption_) + "</span>\n";
}

}  // namespace multisoap
