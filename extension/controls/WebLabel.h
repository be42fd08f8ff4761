// A caption shown as plain text on one line, sized by its text.
#pragma once

#include <string>

#include "extension/controls/Color.h"
#include "extension/controls/ControlSettings.h"
#include "extension/controls/WebControl.h"

namespace multisoap {

class TWebLabel : public TWebControl {
 public:
  explicit TWebLabel(std::string name) : TWebControl(std::move(name)) {}

  const std::string& Caption() const { return caption_; }
  void setCaption(std::string caption) { caption_ = std::move(caption); }

  TAlignment Alignment() const { return alignment_; }
  void setAlignment(TAlignment alignment) { alignment_ = alignment; }
  TColor BGColor() const { return bgColor_; }  // clNone: transparent
  void setBGColor(TColor color) { bgColor_ = color; }
  // A label is given its stored size only with RenderSize True and AutoSize False; otherwise it
  // is exactly as large as its text.
  bool RenderSize() const { return renderSize_; }
  void setRenderSize(bool renderSize) { renderSize_ = renderSize; }
  bool AutoSize() const { return autoSize_; }
  void setAutoSize(bool autoSize) { autoSize_ = autoSize; }

  // A label that heads the page (or a part of it) is announced as a heading of this level by a
  // screen reader; 0: plain text. It looks the same either way.
  int headingLevel() const { return headingLevel_; }
  void setHeadingLevel(int level) { headingLevel_ = level; }

  // Held only: stored with the control and kept, but read by nothing; each says why.
  // Held: the caption is always written as text, never as markup, whatever RawText says.
  bool RawText() const { return rawText_; }
  void setRawText(bool rawText) { rawText_ = rawText; }
  // Held: every blank of a label is a non-breaking space, so a label never wraps either way.
  bool NoWrap() const { return noWrap_; }
  void setNoWrap(bool noWrap) { noWrap_ = noWrap; }

  // A label has no tab order of its own: it takes its position among the page's controls.
  void placedOnPage(int position) override { setTabOrder(position); }
  void render(std::string& html) const override;

 protected:
  bool rendersSize() const override { return renderSize_ && !autoSize_; }

 private:
  std::string caption_;
  bool rawText_ = false;
  bool noWrap_ = false;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  TColor bgColor_ = clNone;
  bool renderSize_ = false;
  bool autoSize_ = true;
  int headingLevel_ = 0;
};

}  // namespace multisoap
