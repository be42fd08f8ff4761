#include "extension/controls/WebEdit.h"

#include "text/HtmlEscape.h"

namespace multisoap {

void TWebEdit::render(std::string& html) const {
  std::string style = "box-sizing:border-box";
  appendStyle(style, "text-align", cssTextAlign(alignment_));
  appendStyle(style, "background-color", cssColor(bgColor_));
  html += "<input type=\"";
  html += passwordPrompt_ ? "password" : "text";
  html += "\" name=\"";
  appendEscapedHtml(html, Name());
  html += "\"";
  appendCommonAttributes(html, style);
  html += " value=\"";
  appendEscapedHtml(html, text_);
  html += "\"";
  // The box shows the server's text, never one the browser restores from its form history.
  html += " autocomplete=\"off\"";
  if (maxLength_ > 0) html += " maxlength=\"" + std::to_string(maxLength_) + "\"";
  if (readOnly_ || !editable_) html += " readonly";
  html += ">\n";
}

}  // namespace multisoap
