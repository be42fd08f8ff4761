/*
 * Holds what the visible controls share: storing their placement and building the id, style, title
 * and disabled attributes that a derived control puts into its own element. The derived class
 * steers the result through rendersSize, shownHint and the extra style it passes in.
 */
#include "page/WebControl.h"

#include "text/HtmlEscape.h"

namespace multisoap {

void TWebControl::setBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
}

std::string TWebControl::shownHint() const { return showHint_ ? hint_ : std::string(); }

void TWebControl::placedOnPage(int) {}

// An empty value adds nothing, so a property without a setting leaves the browser's default in
// force.
void TWebControl::appendStyle(std::string& style, const char* property, const std::string& value) {
  if (value.empty()) return;
  if (!style.empty()) style += ";";
  style += property;
  style += ":";
  style += value;
}

// Starts with a blank, so it can follow the tag name directly. Extra style comes last and
// therefore overrides an equal property before it.
std::string TWebControl::commonAttributes(const std::string& extraStyle) const {
  std::string style = "position:absolute;left:" + std::to_string(left_) + "px;top:" + std::to_string(top_) +
                      "px;z-index:" + std::to_string(zIndex_);
  if (rendersSize()) {
    style += ";width:" + std::to_string(width_) + "px;height:" + std::to_string(height_) + "px";
  }
  style += ";font-size:" + std::to_string(font_.pixelSize()) + "px";
  style += font_.Bold ? ";font-weight:bold" : ";font-weight:normal";
  style += font_.Italic ? ";font-style:italic" : ";font-style:normal";
  if (font_.Underline || font_.StrikeOut) {
    style += ";text-decoration:";
    style += font_.Underline ? (font_.StrikeOut ? "underline line-through" : "underline") : "line-through";
  } else {
    style += ";text-decoration:none";
  }
  appendStyle(style, "color", cssColor(font_.Color));
  appendStyle(style, "cursor", cssCursor(cursor_));
  if (!extraStyle.empty()) style += ";" + extraStyle;

  // The style is escaped as a whole, since a quote in a value would otherwise end the attribute.
  std::string attributes = " id=\"" + escapeHtml(name_) + "\" style=\"" + escapeHtml(style) + "\"";
  const std::string hint = shownHint();
  if (!hint.empty()) attributes += " title=\"" + escapeHtml(hint) + "\"";
  if (!enabled_) attributes += " disabled";
  return attributes;
}

}  // namespace multisoap
