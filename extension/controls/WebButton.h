// A plain push button: a press submits the page, and the server runs its OnClick.
#pragma once

#include <functional>
#include <string>

#include "extension/controls/Color.h"
#include "extension/controls/ControlSettings.h"
#include "extension/controls/WebControl.h"

namespace multisoap {

class TWebButton : public TWebControl {
 public:
  using TNotifyEvent = std::function<void(TObject& Sender)>;

  explicit TWebButton(std::string name) : TWebControl(std::move(name)) {}

  const std::string& Caption() const { return caption_; }
  void setCaption(std::string caption) { caption_ = std::move(caption); }

  TColor Color() const { return color_; }  // the face; clBtnFace: the browser's standard button
  void setColor(TColor color) { color_ = color; }
  bool RenderSize() const { return renderSize_; }
  void setRenderSize(bool renderSize) { renderSize_ = renderSize; }

  // Held only: stored with the control and kept, but read by nothing; each says why.
  // Held: every button is written as a push button whose press the page script submits.
  TButtonType ButtonType() const { return buttonType_; }
  void setButtonType(TButtonType buttonType) { buttonType_ = buttonType; }
  // Held: the page has no validation rules, so validation before a submission always passes.
  bool DoSubmitValidation() const { return doSubmitValidation_; }
  void setDoSubmitValidation(bool doSubmitValidation) { doSubmitValidation_ = doSubmitValidation; }

  TNotifyEvent OnClick;
  // Runs OnClick with the button as sender; exceptions pass through unchanged.
  void click();

  void render(std::string& html) const override;

 protected:
  bool rendersSize() const override { return renderSize_; }

 private:
  std::string caption_;
  TButtonType buttonType_ = TButtonType::btButton;
  TColor color_ = clBtnFace;
  bool doSubmitValidation_ = true;
  bool renderSize_ = true;
};

}  // namespace multisoap
