/*
 * Writes the attributes that controls share. A control's render opens its tag, passes its own
 * style declarations to appendCommonAttributes, then adds its remaining attributes and closes the
 * tag. Placement, font and cursor come from the stored fields, while the virtual rendersSize and
 * shownHint let a subclass change the size and tooltip parts.
 */
#include "extension/controls/WebControl.h"

#include <charconv>
#include <string_view>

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

void TWebControl::appendStyle(std::string& style, const char* property, const std::string& value) {
  // cssColor and cssCursor return empty text for the browser's own look, so the property is
  // dropped here.
  if (value.empty()) return;
  if (!style.empty()) style += ";";
  style += property;
  style += ":";
  style += value;
}

void TWebControl::appendCommonAttributes(std::string& html, const std::string& extraStyle) const {
  // Built in place, without temporaries: rendering is most of the work of a session start.
  std::string style;
  style.reserve(256);
  const auto number = [&style](std::string_view before, int value, std::string_view after) {
    char digits[16];  // an int in decimal, sign included
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    style += before;
    style.append(digits, static_cast<std::size_t>(end - digits));
    style += after;
  };
  number("position:absolute;left:", left_, "px;");
  number("top:", top_, "px;");
  // No semicolon follows: whatever comes next brings its own, with or without the size.
  number("z-index:", zIndex_, "");
  if (rendersSize()) {
    number(";width:", width_, "px;");
    number("height:", height_, "px");
  }
  number(";font-size:", font_.pixelSize(), "px");
  style += font_.Bold ? ";font-weight:bold" : ";font-weight:normal";
  style += font_.Italic ? ";font-style:italic" : ";font-style:normal";
  if (font_.Underline || font_.StrikeOut) {
    style += ";text-decoration:";
    // Underline and strike-out must share one declaration, since a second text-decoration would
    // override the first.
    style += font_.Underline ? (font_.StrikeOut ? "underline line-through" : "underline") : "line-through";
  } else {
    style += ";text-decoration:none";
  }
  appendStyle(style, "color", cssColor(font_.Color));
  appendStyle(style, "cursor", cssCursor(cursor_));
  // Comes last, so a subclass's declaration overrides a shared one of the same property.
  if (!extraStyle.empty()) {
    style += ";";
    style += extraStyle;
  }

  html += " id=\"";
  appendEscapedHtml(html, name_);
  html += "\" style=\"";
  appendEscapedHtml(html, style);
  html += "\"";
  // Asked through the virtual call, so an override also decides whether a title appears at all.
  const std::string hint = shownHint();
  if (!hint.empty()) {
    html += " title=\"";
    appendEscapedHtml(html, hint);
    html += "\"";
  }
  if (!accessibleName_.empty()) {
    html += " aria-label=\"";
    appendEscapedHtml(html, accessibleName_);
    html += "\"";
  }
  if (!enabled_) html += " disabled";
}

}  // namespace multisoap
