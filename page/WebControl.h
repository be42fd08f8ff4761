// The base of the visible controls: name, placement, font, tab order and hint as stored, and the
// markup they all share.
#pragma once

#include <string>

#include "page/Object.h"
#include "page/WebFont.h"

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

  // Called once when the page takes the control over, with its position among the page's controls.
  virtual void placedOnPage(int position);

  // Appends the control's element to a page.
  virtual void render(std::string& html) const = 0;

 protected:
  explicit TWebControl(std::string name) : name_(std::move(name)) {}

  // Whether the control is given its stored width and height (RenderSize).
  virtual bool rendersSize() const = 0;
  // " id=... style=..." with placement, font and (when shown) the title; extra style appended.
  std::string commonAttributes(const std::string& extraStyle = {}) const;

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
  bool showHint_ = true;
};

}  // namespace multisoap
