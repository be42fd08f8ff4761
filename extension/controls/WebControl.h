// The base of the visible controls: name, placement, font, tab order, hint and the other settings
// every control stores, and the markup they all share.
#pragma once

#include <string>

#include "extension/controls/ControlSettings.h"
#include "extension/controls/Object.h"
#include "extension/controls/WebFont.h"

namespace multisoap {

class TWebControl : public TObject {
 public:
  const std::string& Name() const { return name_; }  // also the element's id

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void setBounds(int left, int top, int width, int height);

  const TWebFont& Font() const { return font_; }
  void setFont(const TWebFont& font) { font_ = font; }

  int TabOrder() const { return tabOrder_; }
  void setTabOrder(int tabOrder) { tabOrder_ = tabOrder; }

  // The name a validation message would use.
  const std::string& FriendlyName() const { return friendlyName_; }
  void setFriendlyName(std::string friendlyName) { friendlyName_ = std::move(friendlyName); }

  const std::string& Hint() const { return hint_; }
  void setHint(std::string hint) { hint_ = std::move(hint); }
  bool ShowHint() const { return showHint_; }
  void setShowHint(bool showHint) { showHint_ = showHint; }
  // The tooltip the browser shows; empty for none.
  virtual std::string shownHint() const;

  // What a screen reader announces the control as, in place of the name the browser takes from its
  // text; empty: that name. Never shown on screen.
  const std::string& accessibleName() const { return accessibleName_; }
  void setAccessibleName(std::string name) { accessibleName_ = std::move(name); }

  TCursor Cursor() const { return cursor_; }
  void setCursor(TCursor cursor) { cursor_ = cursor; }
  int ZIndex() const { return zIndex_; }  // the stacking level
  void setZIndex(int zIndex) { zIndex_ = zIndex; }
  // An invisible control is not written into the page and takes no part in a submission.
  bool Visible() const { return visible_; }
  void setVisible(bool visible) { visible_ = visible; }
  // A disabled control is shown but cannot be used, and takes no part in a submission.
  bool Enabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  const TScriptEvents& ScriptEvents() const { return scriptEvents_; }
  void setScriptEvents(TScriptEvents scriptEvents) { scriptEvents_ = std::move(scriptEvents); }

  // Held only: stored with the control and kept, but read by nothing; each says why.
  // Held: the hint would go to the status bar as well; the page writes no status text.
  bool LegacyHint() const { return legacyHint_; }
  void setLegacyHint(bool legacyHint) { legacyHint_ = legacyHint; }
  // Held: a control on a page has no parent whose ShowHint it could take.
  bool ParentShowHint() const { return parentShowHint_; }
  void setParentShowHint(bool parentShowHint) { parentShowHint_ = parentShowHint; }

  // Called once when the page takes the control over, with its position among the page's controls.
  virtual void placedOnPage(int position);

  // Appends the control's element to a page.
  virtual void render(std::string& html) const = 0;

 protected:
  explicit TWebControl(std::string name) : name_(std::move(name)) {}

  // Whether the control is given its stored width and height (RenderSize).
  virtual bool rendersSize() const = 0;
  // Appends " id=... style=..." with placement, font, cursor, (when shown) the title and (when set) the
  // accessible name, then " disabled" for a disabled control; extra style appended.
  void appendCommonAttributes(std::string& html, const std::string& extraStyle = {}) const;
  // Appends ";property:value" to a style, or nothing when value is empty.
  static void appendStyle(std::string& style, const char* property, const std::string& value);

 private:
  std::string name_;
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  TWebFont font_;
  int tabOrder_ = 0;
  std::string friendlyName_;
  std::string hint_;
  std::string accessibleName_;
  bool showHint_ = true;
  bool legacyHint_ = false;
  bool parentShowHint_ = false;
  TCursor cursor_ = TCursor::crAuto;
  int zIndex_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  TScriptEvents scriptEvents_;
};

}  // namespace multisoap
