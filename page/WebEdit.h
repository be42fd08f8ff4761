// A single-line text box whose text the page keeps from one request to the next.
#pragma once

#include <string>

#include "page/WebControl.h"

namespace multisoap {

class TWebEdit : public TWebControl {
 public:
  explicit TWebEdit(std::string name) : TWebControl(std::move(name)) {}

  const std::string& Text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }

  bool ReadOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
  bool PasswordPrompt() const { return passwordPrompt_; }
  void setPasswordPrompt(bool passwordPrompt) { passwordPrompt_ = passwordPrompt; }
  int MaxLength() const { return maxLength_; }  // 0: no limit
  void setMaxLength(int maxLength) { maxLength_ = maxLength; }

  void render(std::string& html) const override;

 protected:
  bool rendersSize() const override { return true; }

 private:
  std::string text_;
  bool readOnly_ = false;
  bool passwordPrompt_ = false;
  int maxLength_ = 0;
};

}  // namespace multisoap
