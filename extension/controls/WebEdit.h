// A single-line text box whose text the page keeps from one request to the next.
#pragma once

#include <string>

#include "extension/controls/Color.h"
#include "extension/controls/ControlSettings.h"
#include "extension/controls/WebControl.h"

namespace multisoap {

class TWebEdit : public TWebControl {
 public:
  explicit TWebEdit(std::string name) : TWebControl(std::move(name)) {}

  const std::string& Text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }

  // A box that is not Editable, or is ReadOnly, shows its text but cannot be changed, in the
  // browser or by a submission.
  bool Editable() const { return editable_; }
  void setEditable(bool editable) { editable_ = editable; }
  bool ReadOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
  // Whether a submission may change the text.
  bool takesSubmittedText() const { return Visible() && Enabled() && editable_ && !readOnly_; }
  bool PasswordPrompt() const { return passwordPrompt_; }
  void setPasswordPrompt(bool passwordPrompt) { passwordPrompt_ = passwordPrompt; }
  int MaxLength() const { return maxLength_; }  // 0: no limit
  void setMaxLength(int maxLength) { maxLength_ = maxLength; }
  TAlignment Alignment() const { return alignment_; }
  void setAlignment(TAlignment alignment) { alignment_ = alignment; }
  TColor BGColor() const { return bgColor_; }  // clNone: the browser's own
  void setBGColor(TColor color) { bgColor_ = color; }
  bool RenderSize() const { return renderSize_; }
  void setRenderSize(bool renderSize) { renderSize_ = renderSize; }

  // Held only: stored with the control and kept, but read by nothing; each says why.
  // Held: the page has no validation rules that would check it.
  bool Required() const { return required_; }
  void setRequired(bool required) { required_ = required; }
  // Held: the page has no validation rules, so validation before a submission always passes.
  bool DoSubmitValidation() const { return doSubmitValidation_; }
  void setDoSubmitValidation(bool doSubmitValidation) { doSubmitValidation_ = doSubmitValidation; }
  // Held: the colours do not change with the focus.
  TColor FocusColor() const { return focusColor_; }
  void setFocusColor(TColor color) { focusColor_ = color; }

  void render(std::string& html) const override;

 protected:
  bool rendersSize() const override { return renderSize_; }

 private:
  std::string text_;
  bool editable_ = true;
  bool readOnly_ = false;
  bool required_ = false;
  bool passwordPrompt_ = false;
  int maxLength_ = 0;
  bool doSubmitValidation_ = true;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  TColor bgColor_ = clNone;
  TColor focusColor_ = clNone;
  bool renderSize_ = true;
};

}  // namespace multisoap
